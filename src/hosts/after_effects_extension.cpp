// The After Effects extension installer: the extension folder under the roaming
// application data, replaced whole by a swap, and PlayerDebugMode for CSXS 11 and 12.

#include "hosts/after_effects_extension.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery/hold_notice.h"
#include "delivery/staged_unpack.h"
#include "hosts/running_process.h"
#include "platform/platform.h"

Status set_player_debug_mode(std::string_view csxs_version) {
    const platform::RegistryResult opened =
        platform::create_registry_key("Software\\Adobe\\CSXS." + std::string(csxs_version));
    if (opened.error != 0) {
        return Failure{platform::error_description(opened.error)};
    }
    if (const std::uint32_t error = platform::set_registry_string(opened.key, "PlayerDebugMode", "1")) {
        return Failure{platform::error_description(error)};
    }
    return Status::done();
}

PhaseResult install_after_effects_extension(const EventSender& events, const Manifest& manifest,
                                            const PackageServer& server) {
    if (is_process_running("AfterFX.exe")) {
        return PhaseResult::failed("After Effects is open. Close it and run this setup again.");
    }
    events.send(RunEvent::step("Installing the After Effects extension"));

    const Outcome<std::vector<std::uint8_t>> package =
        download_package(events, manifest, PluginTarget::AfterEffects, server);
    if (!package) {
        return PhaseResult::failed(package.message());
    }
    const std::optional<std::string> roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    if (!roaming) {
        return PhaseResult::failed("Could not find your AppData folder");
    }
    std::string extension = *roaming;
    for (const char* component : {"Adobe", "CEP", "extensions", "com.quarn.after-effects-plugin"}) {
        extension = platform::join_path(extension, component);
    }

    // Replaced whole, and only once the new extension is unpacked and found: files
    // of an older version must not linger beside the new ones, and a failure before
    // the swap leaves the older version as it was.
    Outcome<StagedFolder> staged = stage_package(package.value(), extension, {}, hold_notice(events));
    if (!staged) {
        return PhaseResult::failed(staged.message());
    }
    if (!platform::path_exists(platform::join_path(platform::join_path(staged->folder(), "CSXS"), "manifest.xml"))) {
        return PhaseResult::failed("The extension did not unpack correctly into " + extension + ".");
    }
    if (const Status swapped = staged->swap_into_place(); !swapped) {
        return PhaseResult::failed(swapped.message());
    }
    events.send(RunEvent::ok("Installed to " + extension));

    for (const char* csxs : {"11", "12"}) {
        if (const Status set = set_player_debug_mode(csxs); set) {
            events.send(RunEvent::ok(std::string("PlayerDebugMode set for CSXS.") + csxs));
        } else {
            events.send(
                RunEvent::warn(std::string("Could not set PlayerDebugMode for CSXS.") + csxs + ": " + set.message()));
        }
    }
    return PhaseResult::success({
        "After Effects: open it, then Window > Extensions > Quarn",
        "After Effects: Edit > Preferences > Scripting & Expressions, tick \"Allow Scripts to Write Files and Access "
        "Network\"",
    });
}
