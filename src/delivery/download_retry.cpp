/*
 * Decides what follows a failed download request: whether to try again, how long to wait first,
 * and what the user is told. fetch_url calls is_transient as each failed request ends while tries
 * remain, then retry_notice, then pause_before. The functions keep no state between calls: the try
 * number, the bytes held and the server's requested wait all come in as arguments.
 */
#include "delivery/download_retry.h"

#include <algorithm>
#include <array>

namespace {

// Rows are looked up by the exact pair of end and status first, then by the end with status 0, so
// a specific status wins wherever it stands in the table.
struct RetryRule {
    RequestEnd end;
    long status;  // for ErrorStatus: the status this row is about; 0 for every other
    bool transient;
};

// Transient: the network may come back or the server said it was busy. Permanent:
// trying again would meet the same refusal, or the answer was wrong in itself.
// A body over the size limit is not a failure here: fetch_url returns what it read.
constexpr std::array retry_rules{
    RetryRule{RequestEnd::ConnectionLost, 0, true},  RetryRule{RequestEnd::Stalled, 0, true},
    RetryRule{RequestEnd::CouldNotConnect, 0, true}, RetryRule{RequestEnd::NameNotFound, 0, true},
    RetryRule{RequestEnd::TimeLimit, 0, true},       RetryRule{RequestEnd::OtherPart, 0, true},
    RetryRule{RequestEnd::ErrorStatus, 408, true},   RetryRule{RequestEnd::ErrorStatus, 429, true},
    RetryRule{RequestEnd::ErrorStatus, 500, true},   RetryRule{RequestEnd::ErrorStatus, 502, true},
    RetryRule{RequestEnd::ErrorStatus, 503, true},   RetryRule{RequestEnd::ErrorStatus, 504, true},
    RetryRule{RequestEnd::ErrorStatus, 0, false},  // every other status
    RetryRule{RequestEnd::TlsRefused, 0, false},     RetryRule{RequestEnd::TooManyRedirects, 0, false},
    RetryRule{RequestEnd::ProxyRefused, 0, false},   RetryRule{RequestEnd::Other, 0, false},
};

// Returned without a full stop, because retry_notice continues the sentence. The ends that share
// the general text are all permanent in the table above.
std::string what_happened(RequestEnd end, long status) {
    switch (end) {
    case RequestEnd::ConnectionLost: return "The connection was lost";
    case RequestEnd::Stalled: return "The download stalled";
    case RequestEnd::CouldNotConnect: return "The server could not be reached";
    case RequestEnd::NameNotFound: return "The server's name could not be looked up";
    case RequestEnd::TimeLimit: return "The download ran out of time";
    case RequestEnd::ErrorStatus: return "The server answered with status " + std::to_string(status);
    case RequestEnd::OtherPart: return "The server sent another part of the file than the one asked for";
    case RequestEnd::TlsRefused:
    case RequestEnd::TooManyRedirects:
    case RequestEnd::ProxyRefused:
    case RequestEnd::Other: break;
    }
    return "The download failed";
}

constexpr std::uint64_t megabyte = 1'000'000;
// Below this, whole megabytes say too little ("0 of 1 MB"): bytes instead.
constexpr std::uint64_t in_megabytes_from = 10 * megabyte;

// The total picks the unit when it is known, so both numbers share it. Division drops the
// fraction: 3,500,000 of 12,000,000 reads " at 3 of 12 MB".
std::string how_far(std::uint64_t held, std::uint64_t total) {
    if (total >= in_megabytes_from) {
        return " at " + std::to_string(held / megabyte) + " of " + std::to_string(total / megabyte) + " MB";
    }
    if (total != 0) return " at " + std::to_string(held) + " of " + std::to_string(total) + " bytes";
    if (held >= in_megabytes_from) return " after " + std::to_string(held / megabyte) + " MB";
    return " after " + std::to_string(held) + " bytes";
}

}  // namespace

bool is_transient(RequestEnd end, long status) {
    if (end != RequestEnd::ErrorStatus) status = 0;
    const auto exact = std::find_if(retry_rules.begin(), retry_rules.end(),
                                    [&](const RetryRule& rule) { return rule.end == end && rule.status == status; });
    // 503 has a row of its own and is tried again; 404 has none and falls through to the status 0
    // row, which says no.
    if (exact != retry_rules.end()) return exact->transient;
    const auto any = std::find_if(retry_rules.begin(), retry_rules.end(),
                                  [&](const RetryRule& rule) { return rule.end == end && rule.status == 0; });
    // An end with no row at all counts as permanent.
    return any != retry_rules.end() && any->transient;
}

std::chrono::milliseconds pause_before(const RetrySchedule& schedule, int next_try,
                                       std::optional<std::chrono::seconds> retry_after) {
    // A wait of zero counts as none given, so the doubling pause still applies. With the default
    // cap, 120 seconds becomes 30.
    if (retry_after && *retry_after > std::chrono::seconds::zero()) {
        return std::min<std::chrono::milliseconds>(*retry_after, schedule.retry_after_cap);
    }
    // By default tries 2, 3 and 4 wait 1, 2 and 4 seconds. The clamp keeps the shift below from
    // being negative or overflowing; retry_after_cap does not limit this pause.
    const int doublings = std::clamp(next_try - 2, 0, 16);
    return schedule.first_pause * (1 << doublings);
}

std::string retry_notice(RequestEnd end, long status, std::uint64_t held, std::uint64_t total, bool resuming,
                         int next_try, int tries) {
    std::string text = "  " + what_happened(end, status);
    if (held > 0) text += how_far(held, total);
    if (resuming) {
        text += "; trying again from there";
    } else if (held > 0) {
        text += "; trying again from the start";
    } else {
        text += "; trying again";
    }
    return text + " (try " + std::to_string(next_try) + " of " + std::to_string(tries) + ").";
}
