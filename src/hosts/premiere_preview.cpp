// The Premiere Pro preview installer: Quarn\premiere-plugin under the local
// application data, and the manual steps that load it.

#include "hosts/premiere_preview.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery/hold_notice.h"
#include "delivery/staged_unpack.h"
#include "platform/platform.h"

// Downloads, stages, checks and swaps in that order. Each failure returns at once, so the swap is
// reached only with a staged folder that holds manifest.json.
PhaseResult install_premiere_preview(const EventSender& events, const Manifest& manifest, const PackageServer& server) {
    events.send(RunEvent::step("Unpacking the Premiere Pro preview"));

    const Outcome<std::vector<std::uint8_t>> package =
        download_package(events, manifest, PluginTarget::PremierePro, server);
    if (!package) {
        return PhaseResult::failed(package.message());
    }
    // Looked up after the download, so a missing folder is reported only once the package has
    // arrived.
    const std::optional<std::string> local = platform::known_folder(platform::KnownFolder::LocalAppData);
    if (!local) {
        return PhaseResult::failed("Could not find your local AppData folder");
    }
    const std::string preview = platform::join_path(platform::join_path(*local, "Quarn"), "premiere-plugin");

    // The older preview stays as it was until the new one is unpacked and found.
    Outcome<StagedFolder> staged = stage_package(package.value(), preview, {}, hold_notice(events));
    if (!staged) {
        return PhaseResult::failed(staged.message());
    }
    // Unpacking without an error does not prove the layout: manifest.json must sit at the top of
    // the staged folder, because the third manual step sends the user to that very path. The
    // message names the final folder, not the staging one.
    if (!platform::path_exists(platform::join_path(staged->folder(), "manifest.json"))) {
        return PhaseResult::failed("The preview did not unpack into " + preview + ".");
    }
    // The success events and the steps below name `preview`, so they must come after this swap has
    // put the new files there.
    if (const Status swapped = staged->swap_into_place(); !swapped) {
        return PhaseResult::failed(swapped.message());
    }
    events.send(RunEvent::ok("Unpacked to " + preview));
    events.send(RunEvent::detail(
        "  Premiere's plugins load through the UXP Developer Tool, so this one needs four manual steps."));
    return PhaseResult::success({
        "Premiere Pro: Preferences > Plugins, turn on Developer Mode",
        "Premiere Pro: install Adobe UXP Developer Tool from Creative Cloud, open it and turn on Developer Mode",
        "Premiere Pro: in UXP Developer Tool choose Add Plugin, pick " + preview + "\\manifest.json, then Load",
        "Premiere Pro: open Quarn from the Plugins menu",
    });
}
