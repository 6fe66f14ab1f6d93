/*
 * Fetches one plugin package into memory and compares it with the size and digest its manifest
 * entry states before handing the bytes on. The shorter overloads only fill in the server and end
 * in the one that takes a fetcher and a base address, where the work is done. There the first step
 * that fails ends the download with its message.
 */
#include "delivery/package_download.h"

#include "delivery/fetch.h"
#include "platform/platform.h"
#include "settings.h"

std::string hex_digest(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    // Both digits are written even when they are zero, so 0x0A gives "0a" and 32 bytes come to 64
    // characters.
    for (std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target, const Fetcher& fetcher,
                                                    std::string_view download_base) {
    Outcome<Entry> entry = manifest_entry(manifest, target);
    if (!entry) return Failure{entry.message()};
    const Download& download = entry->download;
    const std::string address = package_url(download_base, download.href);
    // Sent before the fetch, so the address is already reported if the fetch fails.
    events.send(RunEvent::detail("  " + entry->version + " " + address));

    Outcome<std::vector<std::uint8_t>> body = fetch_url(fetcher, address, reports_to(events));
    if (!body) return body;

    const std::string name(target_name(target));
    // A body of the wrong size is refused before any time goes into its digest.
    if (download.bytes != 0 && body->size() != download.bytes) {
        return Failure{name + " downloaded as " + std::to_string(body->size()) + " bytes but the manifest says " +
                       std::to_string(download.bytes) +
                       ". Something between here and the server changed it \u2014 check your network and try again."};
    }
    if (!download.sha256.empty()) {
        const std::string actual = hex_digest(platform::sha256(body.value()));
        // The texts are compared exactly and hex_digest writes lowercase, so a digest with capital
        // letters in the entry would not match.
        if (actual != download.sha256) {
            return Failure{name + " failed its checksum. Expected " + download.sha256 + ", got " + actual +
                           ". Nothing was installed."};
        }
    }
    return body;
}

PackageServer built_in_package_server() {
    return PackageServer{program_fetcher(), std::string(settings::download_base)};
}

Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target, const PackageServer& server) {
    return download_package(events, manifest, target, server.fetcher, server.download_base);
}

Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target) {
    // The temporary server lives until this full expression ends, so the references taken from it
    // hold for the whole download.
    return download_package(events, manifest, target, built_in_package_server());
}
