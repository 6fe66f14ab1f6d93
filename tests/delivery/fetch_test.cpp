// fetch_url and read_manifest against real HTTPS servers on loopback: nginx, and a
// server of ours for what nginx will not do on cue (see servers.py).

#include "delivery/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "delivery/manifest.h"
#include "delivery_support.h"
#include "embedded.h"
#include "platform/test_scratch.h"
#include "settings.h"

namespace {

using namespace std::chrono_literals;
using delivery_test::Servers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        s = delivery_test::servers();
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
    EXPECT_EQ(std::to_string(sample->size()), s->port("sample_bytes"));

    const auto empty = fetch_url(s->fetcher(), s->nginx("/downloads/empty.bin"));
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_TRUE(empty->empty());
}

TEST_F(Fetch, SendsOnlyTheClientsOwnHeadersAndOurUserAgent) {
    const auto head = fetch_url(s->fetcher(), s->odd("/headers"));
    ASSERT_TRUE(head.ok()) << head.message();
    std::istringstream lines(text_of(head.value()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "GET /headers HTTP/1.1\r");
    std::set<std::string> headers;
    while (std::getline(lines, line) && line != "\r") headers.insert(line);
    EXPECT_EQ(headers, (std::set<std::string>{
                           "Host: localhost:" + s->port("odd_port") + "\r",
                           "User-Agent: QuarnSetup/" + std::string(settings::program_version) + "\r",
                           "Accept: */*\r",
                       }));
}

TEST_F(Fetch, FollowsUpToFiveRedirects) {
    for (const char* path : {"/redirect/once", "/redirect/5-1"}) {
        const auto body = fetch_url(s->fetcher(), s->nginx(path));
        ASSERT_TRUE(body.ok()) << body.message();
        EXPECT_EQ(text_of(body.value()), "hello from nginx\n");
    }
}

TEST_F(Fetch, FailsBeforeAnAnswerWithTheAddressAsGiven) {
    const std::string closed = "https://localhost:" + s->port("closed_port") + "/ok.txt";
    const std::string plain = "http://localhost:" + s->port("http_port") + "/ok.txt";
    const struct {
        std::string url;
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

TEST_F(Fetch, TrustsOnlyTheRootsItIsGivenForTheRightName) {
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
    EXPECT_EQ(program.trusted_roots.data(), embedded_ca_bundle);
    EXPECT_EQ(program.trusted_roots.size(), embedded_ca_bundle_size);
    EXPECT_GT(embedded_ca_bundle_size, 100'000u);
    EXPECT_EQ(program.overall_limit, 900s);
    EXPECT_EQ(program.connect_limit, 30s);
}

TEST(TrustedRoots, AreTheMozillaListExactly) {
#ifndef QUARN_MOZILLA_ROOTS
    GTEST_SKIP() << "this build trusts its own QUARN_TRUSTED_ROOTS";
#else
    // Every root of the list, and nothing else: not the build machine's own bundle,
    // which may carry a CA added there or lack one deselected there.
    const std::string bundle(reinterpret_cast<const char*>(embedded_ca_bundle), embedded_ca_bundle_size);
    std::size_t roots = 0;
    for (const auto& file : std::filesystem::directory_iterator(delivery_test::host_path(QUARN_MOZILLA_ROOTS))) {
        if (file.path().extension() != ".crt") continue;
        ++roots;
        std::string pem = delivery_test::read_text(file.path());
        while (!pem.empty() && (pem.back() == '\n' || pem.back() == '\r')) pem.pop_back();
        EXPECT_NE(bundle.find(pem), std::string::npos) << file.path();
    }
    std::size_t embedded = 0;
    for (std::size_t at = 0; (at = bundle.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) {
        ++embedded;
    }
    EXPECT_GT(roots, 100u);
    EXPECT_EQ(embedded, roots);
#endif
}

TEST_F(Fetch, BodyProblemsAreCutShort) {
    const std::string url_short = s->odd("/short");
    const std::string url_drop = s->odd("/drop");
    const std::string url_stall = s->odd("/stall-body");
    for (const std::string& url : {url_short, url_drop, url_stall}) {
        const auto result = fetch_url(s->fetcher(1500ms), url);
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_THAT(result.message(), StartsWith(url + " download was cut short: ")) << result.message();
    }
}

TEST_F(Fetch, AStalledAnswerIsNotCutShortButNotDownloaded) {
    const std::string url = s->odd("/stall-head");
    const auto result = fetch_url(s->fetcher(1500ms), url);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.message(), StartsWith(url + " could not be downloaded: "));
}

// The reports a slow 20 MB download makes: bounded by the interval, rising, with
// the announced size, and a closing one whatever the outcome.
TEST_F(Fetch, ReportsProgressAtMostTenTimesASecondThenOnceWhenItEnds) {
    std::vector<DownloadProgress> reports;
    const auto start = std::chrono::steady_clock::now();
    const auto body = fetch_url(s->fetcher(), s->nginx("/slow/big.bin"),
                                [&](const DownloadProgress& progress) { reports.push_back(progress); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(body.ok()) << body.message();
    const std::uint64_t size = std::stoull(s->port("big_bytes"));
    ASSERT_EQ(body->size(), size);

    ASSERT_GE(reports.size(), 3u) << "a download of about a second reports while it runs";
    EXPECT_LE(reports.size(), static_cast<std::size_t>(took / progress_interval) + 1);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].ended);
        EXPECT_EQ(reports[i].total, size);
        EXPECT_GT(reports[i].received, i == 0 ? 0 : reports[i - 1].received);
        EXPECT_LT(reports[i].received, size + 1);
    }
    EXPECT_EQ(reports.back(), (DownloadProgress{size, size, true}));
}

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
        EXPECT_EQ(reports.back(), (DownloadProgress{17, 17, true}));
    }
    reports.clear();

    // Ten bytes of an announced hundred, then silence until the limit.
    const auto stalled = fetch_url(s->fetcher(1500ms), s->odd("/stall-body"), record);
    ASSERT_FALSE(stalled.ok());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{10, 100, false}));
    EXPECT_EQ(reports.back(), (DownloadProgress{10, 100, true}));
    EXPECT_EQ(reports.size(), 2u) << "a stalled body is not reported again and again";
}

TEST_F(Fetch, ReadManifestFromTheServer) {
    const auto manifest = read_manifest(s->fetcher(), s->nginx("/downloads"));
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    ASSERT_EQ(manifest->entries.size(), 2u);
    const Download& blender = manifest->entries.at("blender").download;
    EXPECT_EQ(blender.href, "/downloads/sample.bin");
    EXPECT_EQ(std::to_string(blender.bytes), s->port("sample_bytes"));
    EXPECT_EQ(blender.sha256, s->port("sample_sha256"));
    EXPECT_EQ(manifest->entries.at("after-effects").download.href, "empty.bin");

    const auto missing = read_manifest(s->fetcher(), s->nginx("/nothing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.message(), StartsWith(s->nginx("/nothing/plugins.json") + " could not be downloaded: "));

    const auto broken = read_manifest(s->fetcher(), s->nginx("/broken"));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.message(),
              "The download manifest could not be read: \"bytes\" is not an unsigned integer of at most 64 bits at "
              "line 1, column 56");
}

}  // namespace
