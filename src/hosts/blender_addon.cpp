// The Blender add-on installer: the add-on folder quarn_blender in each version's
// scripts\addons, from one verified download.

#include "hosts/blender_addon.h"

#include <cstdint>
#include <string>
#include <vector>

#include "delivery/hold_notice.h"
#include "delivery/staged_unpack.h"
#include "hosts/host_discovery.h"
#include "hosts/running_process.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

// The version folder's own name (4.2), as text.
std::string version_name(const std::string& version_folder) {
    const std::size_t separator = version_folder.find_last_of("\\/");
    const std::string_view name = std::string_view(version_folder).substr(separator + 1);
    return platform::encode_utf8(platform::decode_utf8(name));
}

// Puts the add-on into one version; false (with its Warn sent) when it did not land.
// Until the new add-on is whole and found, the old one stays as it was.
bool install_into(const EventSender& events, const std::vector<std::uint8_t>& package, const std::string& version) {
    const std::string addons = platform::join_path(platform::join_path(version, "scripts"), "addons");
    const std::string addon = platform::join_path(addons, "quarn_blender");
    if (const Status created = platform::create_dirs(addons); !created) {
        events.send(RunEvent::warn(addons + ": " + created.message()));
        return false;
    }
    // Only our own folder is taken from the package and replaced: the user's other
    // add-ons stay. A link there (a checkout of the add-on) is replaced as a link.
    Outcome<StagedFolder> staged = stage_package(package, addon, "quarn_blender", hold_notice(events));
    if (!staged) {
        events.send(RunEvent::warn(addons + ": " + staged.message()));
        return false;
    }
    if (!platform::path_exists(platform::join_path(staged->folder(), "__init__.py"))) {
        events.send(RunEvent::warn("Unpacked into " + addons + " but found no add-on there"));
        return false;
    }
    if (const Status swapped = staged->swap_into_place(); !swapped) {
        events.send(RunEvent::warn(addons + ": " + swapped.message()));
        return false;
    }
    events.send(RunEvent::ok("Blender " + version_name(version)));
    return true;
}

}  // namespace

PhaseResult install_blender_addon(const EventSender& events, const Manifest& manifest, const PackageServer& server) {
    if (is_process_running("blender.exe")) {
        return PhaseResult::failed("Blender is open. Close it and run this setup again.");
    }
    events.send(RunEvent::step("Installing the Blender add-on"));

    // Looked up again here: a version started since the window opened counts too.
    const std::vector<std::string> versions = find_blender_versions();
    if (versions.empty()) {
        return PhaseResult::failed(
            "No Blender configuration folder found. Start Blender once so it creates one, then run this setup again.");
    }
    const Outcome<std::vector<std::uint8_t>> package =
        download_package(events, manifest, PluginTarget::Blender, server);
    if (!package) {
        return PhaseResult::failed(package.message());
    }

    std::size_t installed = 0;
    for (const std::string& version : versions) {
        if (install_into(events, package.value(), version)) {
            ++installed;
        }
    }
    if (installed == 0) {
        return PhaseResult::failed("Could not install into any Blender version.");
    }
    return PhaseResult::success({
        "Blender: open it, then Edit > Preferences > Add-ons, search \"Quarn\" and tick it",
        "Blender: in the 3D viewport press N and choose the Quarn tab",
    });
}
