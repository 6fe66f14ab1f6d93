// Cursor's package install. Every step that fails ends it with the reason the
// user reads in front of "Falling back to Cursor's own installer."; nothing
// written before that is rolled back, and the fallback installs over it.

#include "agents/cursor_package.h"

#include <optional>

#include "agents/agent_discovery.h"
#include "agents/user_path.h"
#include "cursor/install_script.h"
#include "delivery/hold_notice.h"
#include "delivery/unpack_zip.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

constexpr std::string_view architecture = "x64";
constexpr std::string_view launcher_prefix = "cursor-agent";

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Release {
    std::string download_url;
    std::string version;
};

std::optional<Release> read_release(std::string_view script) {
    auto download_url = script_value(script, "downloadUrl");
    auto version = script_value(script, "version");
    // The version becomes a folder that the install replaces: one plain name only.
    if (!download_url || !download_url->starts_with("https://") || !version || !is_plain_folder_name(*version)) {
        return std::nullopt;
    }
    return Release{std::move(*download_url), std::move(*version)};
}

// Copies each top-level file whose name begins with "cursor-agent" into the home
// folder under its own name and under "agent" + the rest of it. The count, or why not.
Outcome<std::size_t> place_launchers(const std::string& version_folder, const std::string& home,
                                     const platform::HoldNotice& held) {
    const auto entries = platform::list_dir(version_folder);
    if (!entries) {
        return Failure{"could not read " + version_folder + ": " + entries.message()};
    }
    std::size_t copied = 0;
    for (const platform::DirEntry& entry : entries.value()) {
        const std::string name = platform::encode_utf8(platform::decode_utf8(entry.name));
        const std::string source = platform::join_path(version_folder, entry.name);
        // A file once links are followed; what cannot be looked at is skipped.
        if (!name.starts_with(launcher_prefix) || !platform::path_exists(source) || platform::is_folder(source)) {
            continue;
        }
        const std::string placed = platform::join_path(home, name);
        if (const Status status = platform::copy_file(source, placed, held); !status) {
            return Failure{"could not copy " + name + ": " + status.message()};
        }
        ++copied;
        // "agent" is the short name Cursor's own installer gives too; a copy that fails is no loss.
        (void)platform::copy_file(placed, platform::join_path(home, "agent" + name.substr(launcher_prefix.size())),
                                  held);
    }
    return copied;
}

}  // namespace

std::string cursor_script_url(const AgentSettings& settings) {
    return settings.cursor_install_base + "/install?win32=true";
}

Outcome<std::string> install_cursor_package(const EventSender& events, const AgentSettings& settings) {
    const auto script = fetch_url(settings.fetcher, cursor_script_url(settings), retries_to(events));
    if (!script) {
        return Failure{script.message()};
    }
    if (!platform::is_valid_utf8(as_text(script.value()))) {
        return Failure{"Cursor's install script was not text."};
    }
    const auto release = read_release(as_text(script.value()));
    if (!release) {
        return Failure{"Cursor changed the shape of its install script."};
    }
    events.send(RunEvent::detail("  cursor-agent " + release->version + " (" + std::string(architecture) + ")"));

    const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
    if (!local) {
        return Failure{"Could not find your local AppData folder"};
    }
    const std::string home = platform::join_path(*local, "cursor-agent");
    const std::string versions = platform::join_path(home, "versions");
    const std::string staging = platform::join_path(versions, "dist-package");
    const std::string version_folder = platform::join_path(versions, release->version);
    if (const Status made = platform::create_dirs(versions); !made) {
        return Failure{"could not create " + versions + ": " + made.message()};
    }

    events.send(
        RunEvent::detail("  About 77 MB \xE2\x80\x94 this is the slow step, and the window will sit still for a "
                         "minute."));
    const std::string package_url = release->download_url + "windows/" + std::string(architecture) +
                                    "/agent-cli-package.zip";
    const auto package = fetch_url(settings.fetcher, package_url, retries_to(events));
    if (!package) {
        return Failure{package.message()};
    }
    // Leftovers of an interrupted run; a folder that will not go is unpacked over.
    const platform::HoldNotice held = hold_notice(events);
    if (platform::path_exists(staging)) {
        (void)platform::remove_tree(staging, held);
    }
    if (const auto unpacked = unpack_zip(package.value(), versions); !unpacked) {
        return Failure{unpacked.message()};
    }
    // A version folder that will not go ends it here: renaming onto it would only wait
    // for the same hold a second time.
    if (platform::path_exists(version_folder)) {
        if (const Status removed = platform::remove_tree(version_folder, held); !removed) {
            return Failure{"could not place the package: " + removed.message()};
        }
    }
    if (platform::path_exists(staging)) {
        if (const Status moved = platform::move_path(staging, version_folder, held); !moved) {
            return Failure{"could not place the package: " + moved.message()};
        }
    }
    if (!platform::path_exists(version_folder)) {
        return Failure{"The Cursor package did not unpack as expected."};
    }

    const auto copied = place_launchers(version_folder, home, held);
    if (!copied) {
        return Failure{copied.message()};
    }
    if (copied.value() == 0) {
        return Failure{"The package unpacked but contained no cursor-agent files (" + version_folder + ")."};
    }
    events.send(
        RunEvent::ok("Unpacked " + std::to_string(copied.value()) + " file" + (copied.value() == 1 ? "" : "s")));
    add_to_user_path(events, home, settings.environment_key);

    std::optional<std::string> program;
    for (const char* launcher : {"cursor-agent.cmd", "cursor-agent.exe"}) {
        const std::string candidate = platform::join_path(home, launcher);
        if (!program && platform::path_exists(candidate)) {
            program = candidate;
        }
    }
    if (!program) {
        program = find_agent("cursor");
    }
    if (!program) {
        return Failure{"cursor-agent was unpacked but could not be found afterwards."};
    }
    events.send(RunEvent::ok("Cursor installed"));
    return std::move(*program);
}
