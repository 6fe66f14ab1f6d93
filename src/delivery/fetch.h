#pragma once
// The program's one HTTPS GET: the whole body into memory, trusting only the
// root certificates it is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "outcome.h"

// Bytes after this many are not read; what was read up to here is the body.
inline constexpr std::size_t max_body_bytes = 536'870'912;

// What a fetch trusts and how long it may take. The program always uses
// program_fetcher(); tests hand in their own roots (and shorter limits).
struct Fetcher {
    std::span<const std::uint8_t> trusted_roots;  // PEM, the only roots consulted
    std::chrono::milliseconds overall_limit{std::chrono::seconds(900)};
    std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
};

// The built-in Mozilla roots and the fixed limits.
Fetcher program_fetcher();

// One GET of an https address, redirects (https only, at most 5) followed.
// Fails with "{url} could not be downloaded: {why}" until an answer below 400 has
// arrived, and with "{url} download was cut short: {why}" while its body is read.
Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url);
Outcome<std::vector<std::uint8_t>> fetch_url(std::string_view url);
