// Host discovery: folder listings of the user's application data and of Program
// Files.

#include "hosts/host_discovery.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "platform/unicode.h"

std::vector<std::string> sorted_subfolders(std::string_view parent, std::string_view prefix) {
    std::vector<std::string> folders;
    const Outcome<std::vector<platform::DirEntry>> entries = platform::list_dir(parent);
    if (!entries) {
        return folders;
    }
    for (const platform::DirEntry& entry : entries.value()) {
        // list_dir never calls a link a folder; here a link to a folder is one.
        std::string path = platform::join_path(parent, entry.name);
        if (!platform::is_folder(path)) {
            continue;
        }
        // The prefix is compared on the name as text; the path keeps the name as
        // listed, so that the folder can still be opened and written into.
        if (platform::encode_utf8(platform::decode_utf8(entry.name)).starts_with(prefix)) {
            folders.push_back(std::move(path));
        }
    }
    // Every path shares the parent, so ordering the paths orders the names, byte by byte.
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<std::string> find_blender_versions() {
    const std::optional<std::string> roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    if (!roaming) {
        return {};
    }
    const std::string blender = platform::join_path(platform::join_path(*roaming, "Blender Foundation"), "Blender");
    return sorted_subfolders(blender, "");
}

bool find_after_effects() {
    const std::optional<std::string> program_files = platform::env_var("ProgramFiles");
    if (!program_files) {
        return false;
    }
    return !sorted_subfolders(platform::join_path(*program_files, "Adobe"), "Adobe After Effects").empty();
}
