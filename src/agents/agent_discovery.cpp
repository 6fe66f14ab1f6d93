// Agent discovery: the system's `where` over the inherited search path, then the
// fixed places each tool's own installer uses.

#include "agents/agent_discovery.h"

#include <array>
#include <vector>

#include "hosts/host_discovery.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

struct AgentLookup {
    std::string_view key;
    std::array<std::string_view, 3> names;  // handed to `where`, in this order
};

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

// Only the first line counts, even when `where` lists several matches.
std::optional<std::string> first_line_path(const std::vector<std::uint8_t>& output) {
    const std::string text = platform::encode_utf8(
        platform::decode_utf8(std::string_view(reinterpret_cast<const char*>(output.data()), output.size())));
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    constexpr std::string_view white = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(white);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(line.substr(first, line.find_last_not_of(white) - first + 1));
}

std::optional<std::string> on_search_path(std::string_view name, const WhereCommand& where) {
    const platform::HiddenRun run = where(std::string(name));
    if (!run.started || run.exit_code != 0) {
        return std::nullopt;
    }
    auto path = first_line_path(run.output);
    if (!path || !platform::path_exists(*path)) {
        return std::nullopt;
    }
    return path;
}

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
            if (!versions.empty()) {
                places.push_back(platform::join_path(versions.back(), "cursor-agent.cmd"));
                places.push_back(platform::join_path(versions.back(), "cursor-agent.exe"));
            }
        }
    }
    return places;
}

}  // namespace

std::optional<std::string> find_agent(std::string_view key) {
    return find_agent(key, [](const std::string& name) {
        // The system folder's own where.exe: a bare name could start a copy planted beside the setup.
        return platform::run_hidden(platform::system_program("where.exe"), {name});
    });
}

std::optional<std::string> find_agent(std::string_view key, const WhereCommand& where) {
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
        if (auto path = on_search_path(name, where)) {
            return path;
        }
    }
    for (std::string& place : fallback_locations(key)) {
        if (platform::path_exists(place)) {
            return std::move(place);
        }
    }
    return std::nullopt;
}
