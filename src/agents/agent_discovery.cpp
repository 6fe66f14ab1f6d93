// Agent discovery: the inherited search path, searched as `where` would, then the
// fixed places each tool's own installer uses.

#include "agents/agent_discovery.h"

#include <array>
#include <vector>

#include "hosts/host_discovery.h"
#include "platform/platform.h"

namespace {

struct AgentLookup {
    std::string_view key;
    std::array<std::string_view, 3> names;  // searched for in this order, each on the whole search path
};

// The order within a row outranks the order of folders: a claude.cmd in the last folder wins over
// a claude.exe in the first. Names with a dot are matched as they stand; the bare last one is also
// tried with each PATHEXT extension by find_on_search_path.
constexpr std::array<AgentLookup, 3> lookups = {{
    {"claude", {"claude.cmd", "claude.exe", "claude"}},
    {"codex", {"codex.cmd", "codex.exe", "codex"}},
    {"cursor", {"cursor-agent.cmd", "cursor-agent.exe", "cursor-agent"}},
}};

std::string join_all(std::string path, std::initializer_list<std::string_view> components) {
    for (std::string_view component : components) {
        path = platform::join_path(path, component);
    }
    return path;
}

// Candidates in order of preference, not checked for existence: find_agent does that. The list is
// empty for an unknown key or when the known folder cannot be had.
std::vector<std::string> fallback_locations(std::string_view key) {
    using platform::KnownFolder;
    std::vector<std::string> places;
    if (key == "claude") {
        if (const auto profile = platform::known_folder(KnownFolder::Profile)) {
            places.push_back(join_all(*profile, {".local", "bin", "claude.exe"}));
            places.push_back(join_all(*profile, {".local", "bin", "claude"}));
        }
    } else if (key == "codex") {
        if (const auto roaming = platform::known_folder(KnownFolder::RoamingAppData)) {
            places.push_back(join_all(*roaming, {"npm", "codex.cmd"}));
        }
    } else if (key == "cursor") {
        if (const auto local = platform::known_folder(KnownFolder::LocalAppData)) {
            // The newest version by plain byte order of the folder names.
            const auto versions = sorted_subfolders(join_all(*local, {"cursor-agent", "versions"}), "");
            // With no version folder there is no last element to take: back() on an empty vector
            // is undefined.
            if (!versions.empty()) {
                places.push_back(platform::join_path(versions.back(), "cursor-agent.cmd"));
                places.push_back(platform::join_path(versions.back(), "cursor-agent.exe"));
            }
        }
    }
    return places;
}

}  // namespace

std::optional<std::string> find_agent(std::string_view key) { return find_agent(key, inherited_search_places()); }

// Only the path search uses places; the fallback folders still come from the machine, even when a
// test passes its own places.
std::optional<std::string> find_agent(std::string_view key, const SearchPlaces& places) {
    const AgentLookup* lookup = nullptr;
    for (const AgentLookup& candidate : lookups) {
        if (candidate.key == key) {
            lookup = &candidate;
        }
    }
    if (lookup == nullptr) {
        return std::nullopt;
    }
    for (std::string_view name : lookup->names) {
        if (auto path = find_on_search_path(name, places)) {
            return path;
        }
    }
    // A non-const reference lets the match be moved out; the temporary list lives until the loop
    // ends.
    for (std::string& place : fallback_locations(key)) {
        if (platform::path_exists(place)) {
            return std::move(place);
        }
    }
    return std::nullopt;
}
