// fetch_url and read_manifest against real HTTPS servers on loopback: nginx, and a
// server of ours for what nginx will not do on cue (see servers.py).

#include "delivery/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "delivery_support.h"
#include "embedded.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"
#include "settings.h"

namespace {

using namespace std::chrono_literals;
using delivery_test::Servers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test takes a copy of the servers' fetcher, bends one setting where needed, fetches a path
// that provokes one behaviour, and compares the outcome with what the servers published or logged.
// The servers are shared, so tests that count requests either use a path with a unique name or
// subtract the count taken beforehand. FetchAgain builds on the Fetch fixture and collects body,
// notices, logged requests and progress from a single call. Limits and pauses are shortened per
// test, so that failures which wait for time to pass end soon.
std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// Gives each test the shared servers through a pointer that the fixture does not own or release.
class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        s = delivery_test::servers();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference s without checking it.
        ASSERT_NE(s, nullptr);
    }
    const Servers* s = nullptr;
};

TEST_F(Fetch, ReturnsTheWholeBody) {
    const auto ok = fetch_url(s->fetcher(), s->nginx("/ok.txt"));
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(text_of(ok.value()), "hello from nginx\n");

    const auto sample = fetch_url(s->fetcher(), s->nginx("/downloads/sample.bin"));
    ASSERT_TRUE(sample.ok()) << sample.message();
    // port() hands out every published value as text, sizes and digests included, which is why the
    // size is turned into a string here.
    EXPECT_EQ(std::to_string(sample->size()), s->port("sample_bytes"));

    // A body of no bytes is a success holding an empty vector, not a failure.
    const auto empty = fetch_url(s->fetcher(), s->nginx("/downloads/empty.bin"));
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_TRUE(empty->empty());
}

// The server answers with the request head it received, so the body can be read as the exact lines
// the client sent.
TEST_F(Fetch, SendsOnlyTheClientsOwnHeadersAndOurUserAgent) {
    const auto head = fetch_url(s->fetcher(), s->odd("/headers"));
    ASSERT_TRUE(head.ok()) << head.message();
    std::istringstream lines(text_of(head.value()));
    std::string line;
    // getline removes the line feed but leaves the carriage return, so the expected strings end in
    // \r and a lone \r marks the end of the head.
    std::getline(lines, line);
    EXPECT_EQ(line, "GET /headers HTTP/1.1\r");
    std::set<std::string> headers;
    while (std::getline(lines, line) && line != "\r") headers.insert(line);
    // Comparing whole sets makes an extra header fail as surely as a missing one, while the order
    // in which the client sends them does not matter.
    EXPECT_EQ(headers, (std::set<std::string>{
                           "Host: localhost:" + s->port("odd_port") + "\r",
                           "User-Agent: QuarnSetup/" + std::string(settings::program_version) + "\r",
                           "Accept: */*\r",
                       }));
}

// The longest chain accepted here is 5-1; its neighbour 6-1 is refused in the next test, and
// together they pin the limit from both sides.
TEST_F(Fetch, FollowsUpToFiveRedirects) {
    for (const char* path : {"/redirect/once", "/redirect/5-1"}) {
        const auto body = fetch_url(s->fetcher(), s->nginx(path));
        ASSERT_TRUE(body.ok()) << body.message();
        EXPECT_EQ(text_of(body.value()), "hello from nginx\n");
    }
}

// The message has to open with the URL the caller passed, even when the failure happened further
// along a chain of redirects.
TEST_F(Fetch, FailsBeforeAnAnswerWithTheAddressAsGiven) {
    const std::string closed = "https://localhost:" + s->port("closed_port") + "/ok.txt";
    const std::string plain = "http://localhost:" + s->port("http_port") + "/ok.txt";
    const struct {
        std::string url;
        // Only a fragment is compared because the rest of the wording belongs to the client
        // library. "onnect" leaves out the first letter so that either case matches.
        std::string why;  // part of the client's description
    } cases[] = {
        {s->nginx("/redirect/6-1"), "redirect"},
        {s->nginx("/redirect/loop"), "redirect"},
        // Plain http is refused, for the request and for a redirect alike.
        {s->nginx("/redirect/to-http"), "http"},
        {plain, "http"},
        {s->nginx("/missing.zip"), "404"},
        {s->odd("/nowhere"), "404"},
        {closed, "onnect"},
    };
    for (const auto& c : cases) {
        const auto result = fetch_url(s->fetcher(), c.url);
        ASSERT_FALSE(result.ok()) << c.url;
        EXPECT_THAT(result.message(), StartsWith(c.url + " could not be downloaded: ")) << c.url;
        EXPECT_THAT(result.message(), HasSubstr(c.why)) << c.url;
    }
}

// Each of the three pairs differs from a working fetch in one respect: foreign roots, the
// program's own roots, or a certificate for another host name.
TEST_F(Fetch, TrustsOnlyTheRootsItIsGivenForTheRightName) {
    // Fetcher is copied before it is changed, so the roots set here do not reach the fetcher used
    // for the last check.
    Fetcher other = s->fetcher();
    other.trusted_roots = s->other_ca;
    Fetcher builtin = s->fetcher();
    builtin.trusted_roots = program_fetcher().trusted_roots;
    const std::string wrong_name = "https://localhost:" + s->port("wrong_host_port") + "/ok.txt";

    for (const auto& [fetcher, url] : {std::pair{other, s->nginx("/ok.txt")}, std::pair{builtin, s->nginx("/ok.txt")},
                                       std::pair{s->fetcher(), wrong_name}}) {
        const auto result = fetch_url(fetcher, url);
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_THAT(result.message(), StartsWith(url + " could not be downloaded: "));
    }
    // The same server with the right roots, so the refusals above are about trust.
    EXPECT_TRUE(fetch_url(s->fetcher(), s->nginx("/ok.txt")).ok());
}

TEST_F(Fetch, RefusesTlsOlderThan12) {
    if (test_scratch::running_under_wine()) {
        GTEST_SKIP() << "Wine's Schannel ignores the protocols that curl disables through SCH_CREDENTIALS (the form "
                        "it uses from Windows 10 1809 on), so a TLS 1.1 server is still reached there";
    }
    // This port speaks only the old protocol. The fetch from the other port below shows that the
    // refusal comes from the protocol version and not from the server or its certificate.
    const std::string legacy = "https://localhost:" + s->port("legacy_tls_port") + "/ok.txt";
    const auto old_tls = fetch_url(s->fetcher(), legacy);
    ASSERT_FALSE(old_tls.ok()) << "fetched over TLS 1.1";
    EXPECT_THAT(old_tls.message(), StartsWith(legacy + " could not be downloaded: "));
    // The same answer from the same server code over TLS 1.2 or later.
    const auto current = fetch_url(s->fetcher(), s->odd("/ok.txt"));
    ASSERT_TRUE(current.ok()) << current.message();
    EXPECT_EQ(text_of(current.value()), "ok\n");
}

TEST_F(Fetch, ProgramTrustIsTheEmbeddedBundle) {
    const Fetcher program = program_fetcher();
    // The pointers are compared, not the contents: the program has to use the embedded array
    // itself.
    EXPECT_EQ(program.trusted_roots.data(), embedded_ca_bundle);
    EXPECT_EQ(program.trusted_roots.size(), embedded_ca_bundle_size);
    // A floor on the size catches a bundle that was embedded empty or cut off, which the two
    // comparisons above would let through.
    EXPECT_GT(embedded_ca_bundle_size, 100'000u);
    EXPECT_EQ(program.overall_limit, 900s);
    EXPECT_EQ(program.connect_limit, 30s);
}

// Equality is shown in two steps: each listed root is found in the bundle, and the bundle holds as
// many certificates as the list. Either step alone would miss an added or a lost root.
TEST(TrustedRoots, AreTheMozillaListExactly) {
#ifndef QUARN_MOZILLA_ROOTS
    GTEST_SKIP() << "this build trusts its own QUARN_TRUSTED_ROOTS";
#else
    // Every root of the list, and nothing else: not the build machine's own bundle,
    // which may carry a CA added there or lack one deselected there.
    const std::string bundle(reinterpret_cast<const char*>(embedded_ca_bundle), embedded_ca_bundle_size);
    std::size_t roots = 0;
    for (const auto& file : std::filesystem::directory_iterator(delivery_test::host_path(QUARN_MOZILLA_ROOTS))) {
        // Other files in the directory are passed over, so they neither count as roots nor get
        // searched for.
        if (file.path().extension() != ".crt") continue;
        ++roots;
        // Line ends at the close of the file are stripped before the search, because the bundle
        // may separate certificates differently. Everything inside the PEM text must match byte
        // for byte.
        std::string pem = delivery_test::read_text(file.path());
        while (!pem.empty() && (pem.back() == '\n' || pem.back() == '\r')) pem.pop_back();
        EXPECT_NE(bundle.find(pem), std::string::npos) << file.path();
    }
    std::size_t embedded = 0;
    // Each certificate is counted by its opening marker. The step of one moves past the marker
    // just found; without it the search would find the same one forever.
    for (std::size_t at = 0; (at = bundle.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) {
        ++embedded;
    }
    // Without this floor an empty directory and an empty bundle would agree at 0 and pass.
    EXPECT_GT(roots, 100u);
    EXPECT_EQ(embedded, roots);
#endif
}

// Every try fails the same way: the last one's sentence, after the last try.
TEST_F(Fetch, BodyProblemsAreCutShortAfterTheLastTry) {
    // The short overall limit is what ends the stalled body. It has to be reached once per try, so
    // this path takes roughly four times 1.5 s plus the pauses.
    Fetcher fetcher = s->fetcher(1500ms);
    fetcher.stall_limit = 60s;  // the stalled body meets the overall limit first
    for (const char* path : {"/short", "/drop", "/stall-body"}) {
        const std::string url = s->odd(path);
        // These paths are fixed and the log keeps earlier requests, so only the difference from
        // this count belongs to the fetch below.
        const std::size_t before = s->requests_for(path).size();
        std::vector<std::string> notices;
        // The empty first member of FetchReports leaves progress unwatched; only the notices are
        // collected.
        const auto result =
            fetch_url(fetcher, url, FetchReports{{}, [&](const std::string& line) { notices.push_back(line); }});
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_THAT(result.message(), StartsWith(url + " download was cut short: ")) << result.message();
        EXPECT_EQ(s->requests_for(path).size() - before, 4u) << url;
        // Four tries make three notices, one ahead of each repeat. The fatal check also protects
        // back() below from an empty vector.
        ASSERT_EQ(notices.size(), 3u) << url;
        // Without a validator the server's part cannot be asked for: each try starts over.
        EXPECT_THAT(notices.back(), delivery_test::Matches(".*trying again from the start \\(try 4 of 4\\)\\."));
    }
}

// The server goes silent before any body has begun, so the message uses the words for a download
// that never started, unlike the stalled body in the test above.
TEST_F(Fetch, AStalledAnswerIsNotCutShortButNotDownloaded) {
    const std::string url = s->odd("/stall-head");
    Fetcher fetcher = s->fetcher(1500ms);
    // A single try keeps the wait to one 1.5 s limit instead of four.
    fetcher.retry.tries = 1;
    const auto result = fetch_url(fetcher, url);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.message(), StartsWith(url + " could not be downloaded: "));
}

// The reports a slow 20 MB download makes: bounded by the interval, rising, with
// the announced size, and a closing one whatever the outcome.
TEST_F(Fetch, ReportsProgressAtMostTenTimesASecondThenOnceWhenItEnds) {
    // The callback appends to this vector by reference, and it is read only after fetch_url has
    // returned.
    std::vector<DownloadProgress> reports;
    const auto start = std::chrono::steady_clock::now();
    const auto body = fetch_url(s->fetcher(), s->nginx("/slow/big.bin"),
                                [&](const DownloadProgress& progress) { reports.push_back(progress); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(body.ok()) << body.message();
    const std::uint64_t size = std::stoull(s->port("big_bytes"));
    ASSERT_EQ(body->size(), size);

    ASSERT_GE(reports.size(), 3u) << "a download of about a second reports while it runs";
    // The division rounds down, and the one added is the closing report. With an interval of 100
    // ms, a fetch of 1.05 s may report at most 10 + 1 = 11 times.
    EXPECT_LE(reports.size(), static_cast<std::size_t>(took / progress_interval) + 1);
    // The loop stops before the last report, which is checked on its own below. Writing i + 1 <
    // size() rather than subtracting avoids wrapping below zero on an empty vector.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].ended);
        EXPECT_EQ(reports[i].total, size);
        // Each report must show new bytes, and the first must already show some, so a report that
        // repeats the last count fails.
        EXPECT_GT(reports[i].received, i == 0 ? 0 : reports[i - 1].received);
        // A running report may already hold the full size, when the last bytes come in before the
        // transfer is seen to end.
        EXPECT_LT(reports[i].received, size + 1);
    }
    EXPECT_EQ(reports.back(), (DownloadProgress{size, size, true}));
}

// Covers the two edges of reporting: a body that arrives within one interval stays silent, closing
// report included, while a failed one that has reported still gets its closing report.
TEST_F(Fetch, AQuickFetchReportsNothingAndABrokenOneStillEnds) {
    std::vector<DownloadProgress> reports;
    auto record = [&](const DownloadProgress& progress) { reports.push_back(progress); };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch_url(s->fetcher(), s->nginx("/ok.txt"), record).ok());
    // Quick means within one interval; on a loaded machine the handshake alone can take longer,
    // and then the one body that came is reported as any other.
    if (std::chrono::steady_clock::now() - start < progress_interval) {
        EXPECT_TRUE(reports.empty());
    } else if (!reports.empty()) {
        // The body "hello from nginx" with its line feed is 17 bytes, so received and total are
        // both 17.
        EXPECT_EQ(reports.back(), (DownloadProgress{17, 17, true}));
    }
    // The same callback serves the second fetch, so reports left from the first would be mistaken
    // for its own.
    reports.clear();

    // Ten bytes of an announced hundred, then silence until the limit, in one try.
    Fetcher once = s->fetcher(1500ms);
    // With more tries, the reports of each repeat would be added and the count of two below would
    // not hold.
    once.retry.tries = 1;
    const auto stalled = fetch_url(once, s->odd("/stall-body"), record);
    ASSERT_FALSE(stalled.ok());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{10, 100, false}));
    // The closing report keeps the 10 bytes that came and the 100 announced. ended means that the
    // fetch is over, not that it succeeded.
    EXPECT_EQ(reports.back(), (DownloadProgress{10, 100, true}));
    EXPECT_EQ(reports.size(), 2u) << "a stalled body is not reported again and again";
}

// ---- tries after a transient failure, against the misbehaving server's /flaky/ downloads:
// the first request breaks off at 40 %; what the later ones answer depends on the case.

class FetchAgain : public Fetch {
protected:
    // Everything one fetch left behind, gathered so that a test can check the result, the user's
    // lines and the server's view against each other.
    struct Fetched {
        Outcome<std::vector<std::uint8_t>> body;
        std::vector<std::string> notices;
        std::vector<std::string> requests;  // as the server logged them
        std::vector<DownloadProgress> reports;
    };

    // Returns the whole log for the path, not only the entries this call added. A test that counts
    // requests therefore needs a path no other fetch has used.
    Fetched fetch(const std::string& path, const Fetcher& fetcher) {
        std::vector<std::string> notices;
        std::vector<DownloadProgress> reports;
        FetchReports watch{[&](const DownloadProgress& p) { reports.push_back(p); },
                           [&](const std::string& line) { notices.push_back(line); }};
        auto body = fetch_url(fetcher, s->odd(path), watch);
        // The log is read after fetch_url has returned, so it includes the last try. The notices
        // and reports are moved out only then, when the callbacks that refer to them are finished.
        return {std::move(body), std::move(notices), s->requests_for(path), std::move(reports)};
    }
    Fetched fetch(const std::string& path) { return fetch(path, s->fetcher()); }

    std::string digest(const std::vector<std::uint8_t>& body) const { return hex_digest(platform::sha256(body)); }

    // Counts the log lines whose Range is not "-", the server's mark for an absent header. The
    // leading space in the search matters: without it "if-range=-" would match too, and a request
    // with a Range but no If-Range would be missed.
    static std::size_t ranged(const std::vector<std::string>& requests) {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const std::string& line) {
            return line.find(" range=-") == std::string::npos;
        }));
    }
};

// Runs the same break with two kinds of validator, an ETag and a modification date. In both cases
// the first request is plain and the second must carry the validator back unchanged.
TEST_F(FetchAgain, ADroppedBodyGoesOnFromTheBytesHeldWithOneRangeRequest) {
    const struct {
        const char* kind;
        std::string if_range;  // the first answer's validator, sent back
    } cases[] = {{"resume", "\"flaky-1\""}, {"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
    for (const auto& c : cases) {
        // The unique last part gives each case its own log, and the part before it selects how the
        // server behaves.
        const std::string path = "/flaky/" + std::string(c.kind) + "/" + delivery_test::unique_name("package");
        const Fetched got = fetch(path);
        ASSERT_TRUE(got.body.ok()) << got.body.message();
        EXPECT_EQ(digest(got.body.value()), s->port("flaky_sha256")) << c.kind;
        ASSERT_EQ(got.requests.size(), 2u) << c.kind;
        EXPECT_EQ(got.requests[0], path + " range=- if-range=-");
        ASSERT_EQ(got.notices.size(), 1u) << c.kind;
        // The text before the number is 29 characters long, two spaces and 27 more, and the
        // extraction below cuts at that position. The byte count itself is left open, since a
        // dropped connection may lose bytes already sent.
        EXPECT_THAT(got.notices[0], delivery_test::Matches("  The connection was lost at [1-9][0-9]* of 1000000 "
                                                           "bytes; trying again from there \\(try 2 of 4\\)\\."));
        // The Range asks for exactly what was missing.
        const std::string held = got.notices[0].substr(29, got.notices[0].find(" of ") - 29);
        // The range is left open at its end. If 400000 bytes were held, the request says
        // bytes=400000-, the first byte being number 0 and thus the next one number 400000.
        EXPECT_EQ(got.requests[1], path + " range=bytes=" + held + "- if-range=" + c.if_range);

        // The progress goes on from the bytes held and ends at the whole size.
        ASSERT_FALSE(got.reports.empty());
        // Equal neighbours are allowed but a fall is not: resuming must not send the progress back
        // to zero. The total stays that of the whole file, although the second answer carries only
        // the rest.
        for (std::size_t i = 1; i < got.reports.size(); ++i) {
            EXPECT_GE(got.reports[i].received, got.reports[i - 1].received) << c.kind;
            EXPECT_EQ(got.reports[i].total, 1'000'000u);
        }
        EXPECT_EQ(got.reports.back(), (DownloadProgress{1'000'000, 1'000'000, true}));
    }
}

// What cannot be shown to be the rest of the same file is never spliced on: the body starts over.
TEST_F(FetchAgain, StartsOverWhenTheRestCannotBeTrusted) {
    // The number of requests tells the routes apart. A 200 to the Range already is the whole body
    // and ends at two, while a refused part costs a third request that asks for no range.
    const struct {
        const char* kind;
        std::size_t requests;
        std::size_t ranged;      // requests that asked for the rest
        const char* sha256_key;  // the file the body must be, whole
    } cases[] = {
        {"no-range", 2, 1, "flaky_sha256"},         // the server ignores Range: a 200
        {"changed", 2, 1, "flaky_changed_sha256"},  // another ETag: the new file, whole
        {"no-validator", 2, 0, "flaky_sha256"},     // nothing to guard a Range with: not asked
        {"wrong-part", 3, 1, "flaky_sha256"},       // a 206 from the wrong byte: refused, then whole
        {"unsatisfiable", 3, 1, "flaky_sha256"},    // a 416 to the Range: then whole
    };
    for (const auto& c : cases) {
        const std::string path = "/flaky/" + std::string(c.kind) + "/" + delivery_test::unique_name("package");
        const Fetched got = fetch(path);
        ASSERT_TRUE(got.body.ok()) << c.kind << ": " << got.body.message();
        EXPECT_EQ(got.body->size(), 1'000'000u) << c.kind;
        // The size alone would not reveal two files joined together, since all variants have a
        // million bytes. The digest does, and for the changed file it must be the new one's.
        EXPECT_EQ(digest(got.body.value()), s->port(c.sha256_key)) << c.kind;
        EXPECT_EQ(got.requests.size(), c.requests) << c.kind;
        EXPECT_EQ(ranged(got.requests), c.ranged) << c.kind;
        // One notice precedes each request after the first, so three requests leave two notices.
        EXPECT_EQ(got.notices.size(), c.requests - 1) << c.kind;
    }
}

TEST_F(FetchAgain, AStallIsADrop) {
    const std::string path = "/flaky/stall/" + delivery_test::unique_name("package");
    Fetcher fetcher = s->fetcher();
    // A limit of one second makes the silence count as a stall long before the overall limit ends
    // the try.
    fetcher.stall_limit = 1s;
    const Fetched got = fetch(path, fetcher);
    ASSERT_TRUE(got.body.ok()) << got.body.message();
    EXPECT_EQ(digest(got.body.value()), s->port("flaky_sha256"));
    EXPECT_EQ(got.requests.size(), 2u);
    EXPECT_EQ(ranged(got.requests), 1u);
    ASSERT_EQ(got.notices.size(), 1u);
    // Here the exact count is expected: the server stops at 40 % of 1'000'000 and the connection
    // stays open, so all 400000 bytes arrive before the stall is noticed.
    EXPECT_THAT(got.notices[0], delivery_test::Matches("  The download stalled at 400000 of 1000000 bytes; trying "
                                                       "again from there \\(try 2 of 4\\)\\."));
}

TEST_F(FetchAgain, ABusyServersRetryAfterIsWaitedOut) {
    const std::string path = "/busy/" + delivery_test::unique_name("manifest");
    const auto start = std::chrono::steady_clock::now();
    const Fetched got = fetch(path);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got.body.ok()) << got.body.message();
    EXPECT_EQ(text_of(got.body.value()), "ok\n");
    // Only a lower bound is checked, because a loaded machine can always take longer.
    EXPECT_GE(took, 1s) << "the fetcher's own pause is 10 ms: the server's second counts";
    EXPECT_EQ(got.requests.size(), 2u);
    EXPECT_THAT(got.notices,
                ::testing::ElementsAre("  The server answered with status 503; trying again (try 2 of 4)."));
}

TEST_F(FetchAgain, PermanentFailuresAreTriedOnce) {
    const std::string path = "/" + delivery_test::unique_name("missing");
    const Fetched missing = fetch(path);
    ASSERT_FALSE(missing.body.ok());
    // The full sentence is compared, so the client's own text for an HTTP error is part of what
    // this test fixes.
    EXPECT_EQ(missing.body.message(), s->odd(path) + " could not be downloaded: The requested URL returned error: 404");
    EXPECT_EQ(missing.requests.size(), 1u);
    EXPECT_TRUE(missing.notices.empty());

    // A certificate of a root we do not trust: one connection, refused.
    const std::size_t before = s->requests_for("(connection)").size();
    Fetcher other = s->fetcher();
    other.trusted_roots = s->other_ca;
    const Fetched untrusted = fetch("/ok.txt", other);
    ASSERT_FALSE(untrusted.body.ok());
    EXPECT_THAT(untrusted.body.message(), StartsWith(s->odd("/ok.txt") + " could not be downloaded: "));
    EXPECT_TRUE(untrusted.notices.empty());
    // The server notes the refusal on its own thread: give it a moment, then count.
    for (int i = 0; i < 50 && s->requests_for("(connection)").size() == before; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    // The loop above ends at the first new entry. This further wait gives a second connection time
    // to show up, without which the count of one would prove little.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s->requests_for("(connection)").size() - before, 1u);
}

// Sets the two wordings side by side: a body that broke off was "cut short", while an error status
// on every try "could not be downloaded".
TEST_F(FetchAgain, WhenEveryTryFailsTheLastReasonIsTheSentence) {
    const std::string broken = "/flaky/always/" + delivery_test::unique_name("package");
    const Fetched cut = fetch(broken);
    ASSERT_FALSE(cut.body.ok());
    EXPECT_THAT(cut.body.message(), StartsWith(s->odd(broken) + " download was cut short: "));
    EXPECT_EQ(cut.requests.size(), 4u);
    // Four requests with three ranged ones: the first asks for the whole file, and the part gained
    // by each try is kept for the next.
    EXPECT_EQ(ranged(cut.requests), 3u) << "each try goes on from where the one before it broke off";
    EXPECT_EQ(cut.notices.size(), 3u);

    const std::string busy = "/always-busy/" + delivery_test::unique_name("manifest");
    const Fetched refused = fetch(busy);
    ASSERT_FALSE(refused.body.ok());
    EXPECT_EQ(refused.body.message(), s->odd(busy) + " could not be downloaded: The requested URL returned error: 503");
    EXPECT_EQ(refused.requests.size(), 4u);
    EXPECT_EQ(refused.notices.size(), 3u);
}

TEST_F(Fetch, ReadManifestFromTheServer) {
    const auto manifest = read_manifest(s->fetcher(), s->nginx("/downloads"));
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    ASSERT_EQ(manifest->entries.size(), 2u);
    // A reference into the manifest's own map, valid as long as manifest lives.
    const Download& blender = manifest->entries.at("blender").download;
    EXPECT_EQ(blender.href, "/downloads/sample.bin");
    EXPECT_EQ(std::to_string(blender.bytes), s->port("sample_bytes"));
    EXPECT_EQ(blender.sha256, s->port("sample_sha256"));
    // The href is kept as the manifest has it, here a relative name, and is not joined to the
    // server's address at this stage.
    EXPECT_EQ(manifest->entries.at("after-effects").download.href, "empty.bin");

    const auto missing = read_manifest(s->fetcher(), s->nginx("/nothing"));
    ASSERT_FALSE(missing.ok());
    // The caller passes only the base address; the message names the file that read_manifest
    // appended to it.
    EXPECT_THAT(missing.message(), StartsWith(s->nginx("/nothing/plugins.json") + " could not be downloaded: "));

    const auto broken = read_manifest(s->fetcher(), s->nginx("/broken"));
    ASSERT_FALSE(broken.ok());
    // A file that arrives but does not parse gets a different opening from one that could not be
    // fetched, and it points to the place in the text.
    EXPECT_EQ(broken.message(),
              "The download manifest could not be read: \"bytes\" is not an unsigned integer of at most 64 bits at "
              "line 1, column 56");
}

}  // namespace
