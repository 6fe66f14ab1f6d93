#pragma once
// Which failed requests a download tries again, and when: one table of what ends a
// request, and the schedule of tries. fetch_url asks; the tests drive both directly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What ended one request of a download, in the terms the decision needs.
enum class RequestEnd : std::uint8_t {
    ConnectionLost,    // reset or closed by the other end, before or while the body arrived
    Stalled,           // no byte for the stall limit
    CouldNotConnect,   // refused, or no connection within the connect limit
    NameNotFound,      // the server's or the proxy's name did not resolve
    TimeLimit,         // the request's overall limit ran out
    ErrorStatus,       // an answer of 400 or more: its status decides
    OtherPart,         // a partial answer that is not the rest of what is held
    TlsRefused,        // the certificate, or the secure connection itself, was refused
    TooManyRedirects,  // or a redirect that cannot be followed
    ProxyRefused,      // the proxy refused the connection or the sign-in
    Other,             // anything else the client reports
};

// Whether a request that ended so is worth another try: the network may be coming
// back, or the server said it was busy. `status` counts only for ErrorStatus.
bool is_transient(RequestEnd end, long status);

struct RetrySchedule {
    int tries = 4;                                                   // in all, the first included
    std::chrono::milliseconds first_pause{std::chrono::seconds(1)};  // doubled before each further try
    std::chrono::milliseconds retry_after_cap{std::chrono::seconds(30)};
};

// The pause before try `next_try` (2 for the first retry): the server's Retry-After
// when it gave one, up to the cap, else the doubling pause.
std::chrono::milliseconds pause_before(const RetrySchedule& schedule, int next_try,
                                       std::optional<std::chrono::seconds> retry_after);

// The Detail line sent before try `next_try`: what happened, how far the download
// had come (`held` of `total` bytes, total 0 when unknown) and whether it goes on
// from there (`resuming`) or from its start.
std::string retry_notice(RequestEnd end, long status, std::uint64_t held, std::uint64_t total, bool resuming,
                         int next_try, int tries);
