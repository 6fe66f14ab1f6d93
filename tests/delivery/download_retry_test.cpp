// Which failed requests are tried again, after how long, and what the log says.

#include "delivery/download_retry.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// These tests call three functions with literal arguments and compare exact results, without a
// network or a clock. The retry decision comes first, from the way a request ended and its status,
// and the wait before a given try follows, from a schedule and an optional server wish. The last
// test covers the line shown to the user, built from the same end and status plus byte counts and
// try numbers. Nothing is shared between the tests, so they can run in any order.
TEST(DownloadRetry, TransientAndPermanentEnds) {
    const struct {
        RequestEnd end;
        long status;
        bool transient;
    } cases[] = {
        {RequestEnd::ConnectionLost, 0, true},
        {RequestEnd::Stalled, 0, true},
        {RequestEnd::CouldNotConnect, 0, true},
        {RequestEnd::NameNotFound, 0, true},
        {RequestEnd::TimeLimit, 0, true},
        {RequestEnd::OtherPart, 0, true},
        {RequestEnd::ErrorStatus, 408, true},
        {RequestEnd::ErrorStatus, 429, true},
        {RequestEnd::ErrorStatus, 500, true},
        {RequestEnd::ErrorStatus, 502, true},
        {RequestEnd::ErrorStatus, 503, true},
        {RequestEnd::ErrorStatus, 504, true},
        {RequestEnd::ErrorStatus, 400, false},
        {RequestEnd::ErrorStatus, 401, false},
        {RequestEnd::ErrorStatus, 403, false},
        {RequestEnd::ErrorStatus, 404, false},
        {RequestEnd::ErrorStatus, 410, false},
        {RequestEnd::ErrorStatus, 501, false},
        {RequestEnd::ErrorStatus, 505, false},
        {RequestEnd::TlsRefused, 0, false},
        {RequestEnd::TooManyRedirects, 0, false},
        {RequestEnd::ProxyRefused, 0, false},
        {RequestEnd::Other, 0, false},
        // A status means something only for an error answer.
        {RequestEnd::TlsRefused, 503, false},
        {RequestEnd::ConnectionLost, 404, true},
    };
    // RequestEnd is printed as its number beside the status, since the line number of a failure
    // would be the same for every row.
    for (const auto& c : cases) {
        EXPECT_EQ(is_transient(c.end, c.status), c.transient) << static_cast<int>(c.end) << " status " << c.status;
    }
}

// The second argument is the number of the try about to start, so 2 is the smallest used here. The
// wait is the first pause doubled for each further try: 1 s, 2 s, 4 s.
TEST(DownloadRetry, PausesDoubleAndRetryAfterIsHonouredUpToTheCap) {
    const RetrySchedule program;
    EXPECT_EQ(program.tries, 4);
    EXPECT_EQ(pause_before(program, 2, std::nullopt), 1s);
    EXPECT_EQ(pause_before(program, 3, std::nullopt), 2s);
    EXPECT_EQ(pause_before(program, 4, std::nullopt), 4s);
    EXPECT_EQ(pause_before(program, 2, 7s), 7s);
    // An hour asked for by the server is cut to the schedule's own cap, so one answer cannot hold
    // the program up for that long.
    EXPECT_EQ(pause_before(program, 2, 3600s), program.retry_after_cap);
    EXPECT_EQ(pause_before(program, 3, 0s), 2s) << "a Retry-After of 0 is no pause at all; back off anyway";

    // Only the first pause is changed, which shows that the doubling starts from it: 10 ms before
    // try 2, 20 ms before try 3, 40 ms before try 4.
    RetrySchedule quick;
    quick.first_pause = 10ms;
    EXPECT_EQ(pause_before(quick, 4, std::nullopt), 40ms);
}

// The arguments after the status are bytes received, bytes announced, whether the next try
// resumes, the next try and the number of tries. Megabytes are cut, not rounded: 46'300'000 of
// 77'100'000 reads 46 of 77.
TEST(DownloadRetry, NoticeSaysWhatHappenedHowFarAndFromWhere) {
    EXPECT_EQ(retry_notice(RequestEnd::ConnectionLost, 0, 46'300'000, 77'100'000, true, 2, 4),
              "  The connection was lost at 46 of 77 MB; trying again from there (try 2 of 4).");
    EXPECT_EQ(retry_notice(RequestEnd::Stalled, 0, 400, 1000, false, 3, 4),
              "  The download stalled at 400 of 1000 bytes; trying again from the start (try 3 of 4).");
    // With nothing received there is no position to report, so both the byte counts and the words
    // about where the next try begins are left out.
    EXPECT_EQ(retry_notice(RequestEnd::ErrorStatus, 503, 0, 0, false, 2, 4),
              "  The server answered with status 503; trying again (try 2 of 4).");
    EXPECT_EQ(retry_notice(RequestEnd::CouldNotConnect, 0, 0, 0, false, 4, 4),
              "  The server could not be reached; trying again (try 4 of 4).");
    // An announced size of 0 means unknown: the sentence says "after 25 MB" rather than "at 25 of
    // 0".
    EXPECT_EQ(retry_notice(RequestEnd::ConnectionLost, 0, 25'500'000, 0, false, 2, 4),
              "  The connection was lost after 25 MB; trying again from the start (try 2 of 4).");
    // Just under ten million bytes in total, the counts stay in bytes even though each exceeds a
    // megabyte.
    EXPECT_EQ(retry_notice(RequestEnd::TimeLimit, 0, 2'500'000, 9'999'999, true, 2, 4),
              "  The download ran out of time at 2500000 of 9999999 bytes; trying again from there (try 2 of 4).");
}

}  // namespace
