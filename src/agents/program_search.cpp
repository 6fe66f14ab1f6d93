// The search mirrors what Microsoft documents for `where`
// (learn.microsoft.com/windows-server/administration/windows-commands/where):
// "By default, where searches the current directory and the paths that are
// specified in the PATH environment variable", "If you do not specify a file name
// extension, the extensions listed in the PATHEXT environment variable are appended
// to the pattern", and it "Displays the location of files": folders never match.
// Where we differ on purpose: the current directory is never searched (a setup runs
// from Downloads, where anyone's file can lie); the system folder takes its place,
// as it did while `where` ran with the system folder as its working folder.

#include "agents/program_search.h"

#include "platform/platform.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool windows_paths() { return platform::path_separator() == '\\'; }

// A folder that names itself. "tools", ".\bin", "C:tools" and "\tools" all hang on
// the working folder (or its drive), which a setup started from Downloads must
// never search.
bool is_absolute(std::string_view folder) {
    if (!windows_paths()) {
        return folder.starts_with('/');
    }
    const bool drive = folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == ':' && is_separator(folder[2]);
    const bool unc = folder.size() >= 3 && is_separator(folder[0]) && is_separator(folder[1]);  // also \\?\ paths
    return drive || unc;
}

// "%NAME%" left unexpanded (a variable that did not exist when the PATH was built).
// The system would hand it on as a relative name, so it too would resolve against
// the working folder.
bool holds_variable(std::string_view folder) {
    const std::size_t open = folder.find('%');
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = folder.find('%', open + 1);
    return close != std::string_view::npos && close > open + 1;
}

// Entries split at the list separator, except inside double quotes, which are
// taken off: "C:\Tools; and more" is one folder.
std::vector<std::string> split_path(std::string_view path) {
    const char list_separator = windows_paths() ? ';' : ':';
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (const char c : path) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == list_separator && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

// PATHEXT's extensions in order. Only ".name" counts: an entry without its dot, or
// with a wildcard or separator in it, would name a different file or a pattern.
std::vector<std::string> extensions(const std::optional<std::string>& pathext) {
    std::vector<std::string> found;
    if (!pathext) {
        return found;
    }
    std::string_view rest = *pathext;
    while (true) {
        const std::size_t end = rest.find(';');
        const std::string_view extension = rest.substr(0, end);
        if (extension.size() > 1 && extension.front() == '.' &&
            extension.find_first_of("*?\\/:\"<>|. ", 1) == std::string_view::npos) {
            found.emplace_back(extension);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return found;
}

}  // namespace

SearchPlaces inherited_search_places() {
    return {platform::system_folder(), platform::env_var("PATH"), platform::env_var("PATHEXT")};
}

std::vector<std::string> search_folders(const SearchPlaces& places) {
    std::vector<std::string> folders;
    if (places.system_folder) {
        folders.push_back(*places.system_folder);
    }
    if (places.path) {
        for (std::string& entry : split_path(*places.path)) {
            if (is_absolute(entry) && !holds_variable(entry)) {
                folders.push_back(std::move(entry));
            }
        }
    }
    return folders;
}

std::optional<std::string> find_on_search_path(std::string_view name, const SearchPlaces& places) {
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> names = {std::string(name)};
    if (name.find('.') == std::string_view::npos) {
        for (const std::string& extension : extensions(places.pathext)) {
            names.push_back(std::string(name) + extension);
        }
    }
    for (const std::string& folder : search_folders(places)) {
        for (const std::string& file_name : names) {
            std::string candidate = platform::join_path(folder, file_name);
            if (platform::is_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}
