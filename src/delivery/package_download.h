#pragma once
// A plugin package, fetched and checked against its manifest entry.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/fetch.h"
#include "delivery/manifest.h"
#include "outcome.h"
#include "run_events.h"
#include "run_types.h"

// Where plugin packages come from: a download folder and the roots trusted there.
struct PackageServer {
    Fetcher fetcher;
    std::string download_base;
};

// The built-in download folder and root certificates.
PackageServer built_in_package_server();

// Sends the Detail line "  {version} {address}", fetches the package and refuses it
// when its size or SHA-256 digest differs from what the manifest states.
Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target);
// The same against another server and trust (tests).
Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target, const Fetcher& fetcher,
                                                    std::string_view download_base);
Outcome<std::vector<std::uint8_t>> download_package(const EventSender& events, const Manifest& manifest,
                                                    PluginTarget target, const PackageServer& server);

// 64 lowercase hex digits, most significant nibble first.
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);
