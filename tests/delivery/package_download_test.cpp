/*
 * Downloads packages from the test servers and checks how the manifest's size and digest decide
 * whether a body is accepted. Each fixture test builds an Entry, and download() files it in a
 * manifest of its own and calls download_package, which reports through the event channel. The
 * tests then compare the body or the failure message, and often the events that sent() drains. A
 * test that needs another server path must set base before it downloads, because both the request
 * and the expected texts are built from it.
 */
#include "delivery/package_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/fetch.h"
#include "delivery_support.h"
#include "platform/platform.h"

namespace {

using delivery_test::Servers;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string digest_of(std::string_view text) {
    return hex_digest(platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave too little room in a 64-byte block for the padding: with its marker
    // byte and 8-byte length they need 65, so a second block is hashed.
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes fill exactly 15625 blocks of 64, so the padding gets a block to itself.
    EXPECT_EQ(digest_of(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// GoogleTest builds a new fixture for each test, so the channel starts empty and a changed base
// does not leak into the next test.
class DownloadPackage : public ::testing::Test {
protected:
    void SetUp() override {
        s = delivery_test::servers();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use s
        // without checking it.
        ASSERT_NE(s, nullptr);
        base = s->nginx("/downloads");
    }

    Outcome<std::vector<std::uint8_t>> download(const Entry& entry, PluginTarget target = PluginTarget::Blender) {
        Manifest manifest;
        // Filed under the target's own key, so the lookup inside download_package succeeds. A test
        // of a missing entry has to call download_package itself.
        manifest.entries[std::string(manifest_key(target))] = entry;
        return download_package(events.first, manifest, target, s->fetcher(), base);
    }

    // What the log would show: progress is for the spinner row only.
    std::vector<RunEvent> sent() {
        std::vector<RunEvent> all;
        // Reading removes the events, Progress ones included, so a second call returns only what
        // was sent since. Call it after the download has returned.
        while (auto event = events.second.try_receive()) {
            if (event->kind != RunEvent::Kind::Progress) all.push_back(*event);
        }
        return all;
    }

    // A size of 0 and an empty sha256 each switch off their own check.
    static Entry entry(std::string version, std::string href, std::uint64_t bytes, std::string sha256) {
        return Entry{std::move(version), Download{std::move(href), bytes, std::move(sha256)}};
    }

    const Servers* s = nullptr;
    std::string base;
    std::pair<EventSender, EventReceiver> events = make_event_channel();
};

TEST_F(DownloadPackage, AcceptsTheRightSizeAndDigestAfterItsDetailLine) {
    // port() looks up any value the servers publish, not just port numbers, and returns it as
    // text.
    const std::uint64_t size = std::stoull(s->port("sample_bytes"));
    const auto body = download(entry("1.2.3", "/downloads/sample.bin", size, s->port("sample_sha256")));
    ASSERT_TRUE(body.ok()) << body.message();
    EXPECT_EQ(body->size(), size);
    EXPECT_EQ(hex_digest(platform::sha256(body.value())), s->port("sample_sha256"));
    EXPECT_THAT(sent(), ElementsAre(RunEvent::detail("  1.2.3 " + base + "/sample.bin")));
}

TEST_F(DownloadPackage, ASlowPackageShowsItsProgressAfterItsDetailLineUntilItEnds) {
    const std::uint64_t size = std::stoull(s->port("big_bytes"));
    base = s->nginx("/slow");
    const auto body = download(entry("2.0", "big.bin", size, ""));
    ASSERT_TRUE(body.ok()) << body.message();
    // Read directly from the channel, because sent() would drop the Progress events this test is
    // about.
    std::vector<RunEvent> all;
    while (auto event = events.second.try_receive()) all.push_back(*event);
    // At least the detail line, one progress event and the final one; the number in between
    // depends on timing.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), RunEvent::detail("  2.0 " + base + "/big.bin"));
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].kind, RunEvent::Kind::Progress);
    EXPECT_EQ(all[1].progress.total, size);
    EXPECT_EQ(all.back(), RunEvent::download({size, size, true}));
}

TEST_F(DownloadPackage, NoSizeAndNoDigestAcceptsAnyBodyEvenAnEmptyOne) {
    // Even an empty body has a digest of 64 digits, so it passes only because an empty sha256 is
    // not compared at all.
    const auto body = download(entry("", "empty.bin", 0, ""), PluginTarget::AfterEffects);
    ASSERT_TRUE(body.ok()) << body.message();
    EXPECT_TRUE(body->empty());
    // No version: two spaces, the empty version, one space.
    EXPECT_THAT(sent(), ElementsAre(RunEvent::detail("   " + base + "/empty.bin")));
}

TEST_F(DownloadPackage, SizeIsCheckedBeforeTheDigest) {
    const std::uint64_t size = std::stoull(s->port("sample_bytes"));
    // Both values are wrong, so the message shows which check ran first.
    const auto body = download(entry("1", "sample.bin", size - 1, "not even a digest"));
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.message(), "Blender downloaded as " + std::to_string(size) + " bytes but the manifest says " +
                                  std::to_string(size - 1) +
                                  ". Something between here and the server changed it \u2014 check your network "
                                  "and try again.");
}

TEST_F(DownloadPackage, ADifferentDigestIsRefusedWithBothDigests) {
    const std::uint64_t size = std::stoull(s->port("sample_bytes"));
    const std::string expected = s->port("sample_sha256");
    // The size matches, which lets the body through to the digest check.
    const auto changed = download(entry("1", "sample-changed.bin", size, expected), PluginTarget::PremierePro);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.message(), "Premiere Pro (preview) failed its checksum. Expected " + expected + ", got " +
                                     s->port("changed_sha256") + ". Nothing was installed.");

    // The comparison is exact: the right digest in capitals is a different text.
    std::string upper = expected;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A size of 0 skips the size check, leaving the digest alone to decide.
    const auto shouting = download(entry("1", "sample.bin", 0, upper));
    ASSERT_FALSE(shouting.ok());
    EXPECT_EQ(shouting.message(),
              "Blender failed its checksum. Expected " + upper + ", got " + expected + ". Nothing was installed.");
}

TEST_F(DownloadPackage, AnErrorStatusComesAfterTheDetailLineAndNothingElse) {
    // Both "downloads/" prefixes are dropped, so the request goes to /missing.zip under the base.
    // The detail line is sent before the fetch, which is why it appears although the fetch fails.
    const auto body = download(entry("2", "/downloads/downloads/missing.zip", 0, ""));
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.message(), StartsWith(base + "/missing.zip could not be downloaded: "));
    EXPECT_THAT(body.message(), HasSubstr("404"));
    EXPECT_THAT(sent(), ElementsAre(RunEvent::detail("  2 " + base + "/missing.zip")));
}

TEST_F(DownloadPackage, AMissingEntrySendsNothing) {
    Manifest manifest;
    // The key is "blender" in lower case, so this entry is not found. The lookup comes before the
    // detail line, so a failure there leaves the log empty.
    manifest.entries["Blender"] = entry("1", "sample.bin", 0, "");
    const auto body = download_package(events.first, manifest, PluginTarget::Blender, s->fetcher(), base);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.message(), "Blender is not in the download manifest");
    EXPECT_TRUE(sent().empty());
}

// The server holds one byte more than the body cap: only the cap is read, and the
// manifest's true size then refuses it.
TEST_F(DownloadPackage, ABodyPastTheCapIsReadUpToItAndRefusedBySize) {
    // The cap is 536870912 bytes, which is 512 * 1024 * 1024. Reaching it is not an error of the
    // fetch itself, so the refusal comes from the size comparison.
    const auto body = download(entry("1", "huge.bin", max_body_bytes + 1, ""));
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.message(),
              "Blender downloaded as 536870912 bytes but the manifest says 536870913. Something between here and the "
              "server changed it \u2014 check your network and try again.");
}

// A package whose connection broke at 40 %: the rest asked for once, the whole checked
// against the manifest, one line more in the log.
TEST_F(DownloadPackage, AResumedPackageIsCheckedWholeAfterOneLineSayingSo) {
    const std::uint64_t size = std::stoull(s->port("flaky_bytes"));
    base = s->odd("/flaky/resume");
    // A name of its own keeps other downloads out of the request count below.
    const std::string name = delivery_test::unique_name("package.zip");
    const auto body = download(entry("1.0", name, size, s->port("flaky_sha256")));
    ASSERT_TRUE(body.ok()) << body.message();
    EXPECT_EQ(hex_digest(platform::sha256(body.value())), s->port("flaky_sha256"));
    const auto requests = s->requests_for("/flaky/resume/" + name);
    ASSERT_EQ(requests.size(), 2u);
    // The second request asks for a range, so the first part was kept and not fetched again.
    EXPECT_THAT(requests[1], HasSubstr(" range=bytes="));
    const auto lines = sent();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], RunEvent::detail("  1.0 " + base + "/" + name));
    EXPECT_EQ(lines[1].kind, RunEvent::Kind::Detail);
    EXPECT_THAT(lines[1].text, StartsWith("  The connection was lost at "));
}

// The file changed between the two requests: the new one arrives whole, and the
// manifest's digest decides as always.
TEST_F(DownloadPackage, AFileChangedBetweenTriesIsCheckedAsAnyOther) {
    const std::uint64_t size = std::stoull(s->port("flaky_bytes"));
    base = s->odd("/flaky/changed");
    const std::string newer = delivery_test::unique_name("package.zip");
    // The changed file has the same length as the old one, so the size check passes in both halves
    // of this test and only the digest can tell the two apart.
    const auto body = download(entry("1.0", newer, size, s->port("flaky_changed_sha256")));
    ASSERT_TRUE(body.ok()) << body.message();

    const std::string older = delivery_test::unique_name("package.zip");
    const auto refused = download(entry("1.0", older, size, s->port("flaky_sha256")));
    ASSERT_FALSE(refused.ok());
    // The digest reported is that of the changed file alone. A body joined from the start of the
    // old file and the rest of the new one would give neither digest.
    EXPECT_EQ(refused.message(), "Blender failed its checksum. Expected " + s->port("flaky_sha256") + ", got " +
                                     s->port("flaky_changed_sha256") + ". Nothing was installed.");
}

}  // namespace
