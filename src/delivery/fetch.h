#pragma once
// The program's one HTTPS GET: the whole body into memory, trusting only the
// root certificates it is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/download_retry.h"
#include "outcome.h"
#include "run_events.h"

class SystemProxy;

// Bytes after this many are not read; what was read up to here is the body.
inline constexpr std::size_t max_body_bytes = 536'870'912;

// What a fetch trusts, how long it may take and which proxy settings it follows.
// The program always uses program_fetcher(); tests hand in their own roots (and
// shorter limits, and system proxy settings of their own).
struct Fetcher {
    std::span<const std::uint8_t> trusted_roots;  // PEM, the only roots consulted
    std::chrono::milliseconds overall_limit{std::chrono::seconds(900)};
    std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
    // No byte for this long ends a request as a dropped connection would.
    std::chrono::milliseconds stall_limit{std::chrono::seconds(45)};
    RetrySchedule retry;
    // The user's system proxy, consulted when the environment names none; without
    // it, libcurl's environment handling alone decides.
    std::shared_ptr<SystemProxy> system_proxy;
};

// The built-in Mozilla roots, the fixed limits and the user's system proxy.
Fetcher program_fetcher();

// Told how far a download has come: at most once per progress_interval while the
// body arrives (the first after one interval, so a quick fetch reports nothing),
// then, if anything was reported, once more with `ended` set.
using ProgressReport = std::function<void(const DownloadProgress&)>;
inline constexpr std::chrono::milliseconds progress_interval{100};

// Sends each report to the window as a Progress event; keeps a reference to `events`.
ProgressReport progress_to(const EventSender& events);

// Told, before each try after the first, one line for the log saying why and from where.
using RetryReport = std::function<void(const std::string&)>;

struct FetchReports {
    ProgressReport progress;  // may be empty
    RetryReport retrying;     // may be empty
};

// Progress and retries both to the window, the retries as Detail lines; keeps a reference to `events`.
FetchReports reports_to(const EventSender& events);
// Only the retries, as Detail lines, for a download whose progress is not shown.
FetchReports retries_to(const EventSender& events);

// A GET of an https address, redirects (https only, at most 5) followed, each hop
// through the proxy chosen for its own address (proxy_route.h).
// A request that ends in a transient failure (download_retry.h) is tried again, up
// to the fetcher's tries; a try after part of the body arrived asks only for the
// rest, guarded by the first answer's validator, and appends it only when the answer
// is exactly that rest. Each request has the overall limit to itself.
// When the tries are spent, or on a permanent failure, fails with the last request's
// "{url} could not be downloaded: {why}" when no answer below 400 had arrived, or
// "{url} download was cut short: {why}" when its body was being read.
Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url,
                                             const FetchReports& reports = {});
Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url,
                                             const ProgressReport& progress);
Outcome<std::vector<std::uint8_t>> fetch_url(std::string_view url, const FetchReports& reports = {});
