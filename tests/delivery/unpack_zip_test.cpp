/*
 * Checks the entry-name rule safe_relative_path alone against two tables, then unpack_zip end to
 * end on archives built in memory by stored_zip or read from the folder QUARN_DELIVERY_ZIPS names.
 * The fixture's tests unpack into a "dest" folder inside a scratch folder, then compare the
 * returned count or message with what tree() and the readers find on disk. Where a loop's cases
 * leave files behind, each case gets a ScratchFolder of its own, so that one case's files can
 * neither satisfy nor spoil the next. Failures are matched on their text, so rewording a message
 * in the unpacker means changing it here too.
 */
#include "delivery/unpack_zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using delivery_test::Matches;
using delivery_test::read_bytes;
using delivery_test::read_text;
using delivery_test::ScratchFolder;
using delivery_test::stored_zip;
using delivery_test::utf8_path;
using delivery_test::ZipItem;
using ::testing::StartsWith;

fs::path zips() { return delivery_test::host_path(QUARN_DELIVERY_ZIPS); }

// Every path under the folder, relative, with '/' and a trailing '/' for folders.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    // The iterator throws when root does not exist, so calling tree() on a destination that was
    // never made fails the test instead of returning an empty set.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // u8string() gives UTF-8 on every platform, where string() on Windows would go through the
        // narrow code page and could alter names such as "café". The bytes are then copied across
        // because std::u8string does not convert to std::string.
        const std::u8string relative = item.path().lexically_relative(root).generic_u8string();
        found.insert(std::string(relative.begin(), relative.end()) + (item.is_directory() ? "/" : ""));
    }
    return found;
}

// A ".." is allowed as long as the running depth never falls below the start: "a/b/../../c" goes
// 1, 2, 1, 0, 1 and is safe, while "a/../../b.txt" goes 1, 0, -1 and is not. The names with a NUL
// need an explicit length, since a plain literal would end at the NUL and test a shorter name.
TEST(SafeRelativePath, Table) {
    // The names stay packed as a table.
    // clang-format off
    const std::string_view safe[] = {
        "a.txt", "a/b/c.txt", "a\\b\\c.txt", "./a/b.txt", ".\\a", "a/../b.txt", "a/b/../../c", "a/..",
        "a//b", "dir/", "dir\\", "..a", ".hidden", "a/./b", "a.b.c",
        // Near the device names but none of them.
        "CONSOLE.txt", "nul_", "NULL", "COM10", "LPT", "com1x.txt", "xcom1", "COM\xC2\xB9\xC2\xB9", "COM\xC2\xB4",
        "a/ nul", "con_tents/x",
    };
    // clang-format on
    for (std::string_view name : safe) EXPECT_TRUE(safe_relative_path(name)) << name;

    // The names stay packed as a table.
    // clang-format off
    const std::string_view unsafe[] = {
        "..", "../a", "..\\a", "./../a", "a/../../b.txt", "a\\..\\..\\b", "a/b/../../../c", "x/../../y/z.txt",
        "/a", "\\a", "/", "C:", "x:", "a:b", "C:a", "C:/a", "c:\\a", "z:..", "\\\\server\\share\\a", "//server/share/a",
        "\\\\?\\C:\\a", "\\\\.\\pipe\\a", "//?/C:/a", std::string_view("a\0b", 3), std::string_view("\0", 1),
        // A colon anywhere: a drive, or an NTFS stream.
        "1:a", "a/c:/b", "\xC3\xA9:a", "ab:str", "a.txt::$DATA",
        // Components Windows rewrites: trailing dots and spaces.
        "...", "a..", "a.txt.", "b ", "dir./x", "dir /x", "a/ ./b",
        // Device names, with or without an extension, in any case, with trailing spaces.
        "NUL", "nul", "sub/NUL", "nul.txt", "NUL.tar.gz", "NUL .txt", "nul  .x", "CON", "con/x", "PRN.log", "aux",
        "COM0", "com1.txt", "COM9", "LPT0", "lpt5.dat", "LPT9", "COM\xC2\xB9", "com\xC2\xB2.txt", "LPT\xC2\xB3",
        "CONIN$", "conout$.txt", "Conin$/x",
    };
    // clang-format on
    for (std::string_view name : unsafe) EXPECT_FALSE(safe_relative_path(name)) << name;
}

// The destination is not created here, so its existence after a call shows that the unpacking made
// it. GoogleTest builds a new fixture for each test, so scratch starts afresh every time.
class UnpackZip : public ::testing::Test {
protected:
    // The destination sits inside a scratch folder of its own, so that anything
    // written beside it would show.
    fs::path destination() const { return scratch.path() / "dest"; }
    // The destination as UTF-8 bytes in a plain string, the form unpack_zip is given and the one
    // its failure texts are compared with.
    std::string destination_text() const {
        const std::u8string text = destination().u8string();
        return std::string(text.begin(), text.end());
    }
    Outcome<std::uint64_t> unpack(const std::vector<std::uint8_t>& archive) {
        return unpack_zip(archive, destination_text());
    }
    // A braced list of items lands here and is packed in memory; raw bytes, such as damaged
    // archives, go to the overload above.
    Outcome<std::uint64_t> unpack(const std::vector<ZipItem>& items) { return unpack(stored_zip(items)); }

    ScratchFolder scratch;
};

TEST_F(UnpackZip, WritesDeflatedArchiveAndCountsFilesOnly) {
    const fs::path expected = zips() / "deflated";
    const auto count = unpack(read_bytes(zips() / "deflated.zip"));
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 4u);  // data/ is a folder entry
    EXPECT_EQ(tree(destination()), tree(expected));
    // tree() compares names only, so the contents have to be compared file by file.
    for (const char* file : {"readme.txt", "data/random.bin", "data/text/long.txt", "data/empty.txt"}) {
        EXPECT_EQ(read_bytes(destination() / file), read_bytes(expected / file)) << file;
    }
}

// Each name is judged when its entry's turn comes, not for the whole archive beforehand, which is
// why the entries at index 0 and 1 are on disk when index 2 is refused.
TEST_F(UnpackZip, UnsafeNameAtIndexTwoStopsAfterTheFirstTwo) {
    // The names stay packed as a table.
    // clang-format off
    const std::string unsafe_names[] = {
        "../outside.txt", "..\\outside.txt", "a/../../outside.txt", "/root.txt", "\\root.txt", "C:outside.txt",
        "C:/outside.txt", "c:\\outside.txt", "\\\\server\\share\\x.txt", "//server/share/x.txt", "\\\\?\\C:\\x.txt",
        "\\\\.\\pipe\\x",
    };
    // clang-format on
    for (const std::string& name : unsafe_names) {
        // The tree is later taken from this folder's root and not from dest, so a "../outside.txt"
        // that got through would show up as "outside.txt" beside "dest/".
        ScratchFolder fresh;
        const fs::path dest = fresh.path() / "dest";
        const std::u8string dest_text = dest.u8string();
        const auto result = unpack_zip(stored_zip({{"first.txt", "1"}, {"sub/second.txt", "2"}, {name, "evil"}}),
                                       std::string(dest_text.begin(), dest_text.end()));
        ASSERT_FALSE(result.ok()) << name;
        // The name is quoted as the archive has it, backslashes included, not in a normalised
        // form.
        EXPECT_EQ(result.message(), "the archive contains an unsafe path (" + name + "); refusing to unpack it");
        // The first two stay, nothing else appears, in the destination or beside it.
        EXPECT_EQ(tree(fresh.path()),
                  (std::set<std::string>{"dest/", "dest/first.txt", "dest/sub/", "dest/sub/second.txt"}))
            << name;
    }
}

TEST_F(UnpackZip, NamesWindowsWouldRewriteAreRefusedAndNothingIsWritten) {
    struct Case {
        // A std::string and not a const char*, so that the name with a NUL inside keeps all 7
        // bytes.
        std::string name;
        // Without the flag the bytes count as code page 437: "LPT\xC2\xB9" would then become LPT
        // and two other characters, which is no device name. The invalid UTF-8 cases need the flag
        // for the same reason.
        bool utf8_flag;
        std::string shown;  // as the message shows it
    };
    // U+FFFD in UTF-8. The message shows one for each byte that cannot be decoded, not one per
    // sequence: \xC0\xAF gives two, \xED\xA0\x80 three and the doubled \xE0\x80\xAE six. An
    // embedded NUL is shown the same way.
    const std::string replacement = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"sub/NUL", false, "sub/NUL"},
        {"COM1.txt", false, "COM1.txt"},
        {"nul.txt", false, "nul.txt"},
        {"sub/aux .x", false, "sub/aux .x"},
        {"LPT\xC2\xB9.txt", true, "LPT\xC2\xB9.txt"},
        {"conout$", false, "conout$"},
        {"a.txt.", false, "a.txt."},
        {"b ", false, "b "},
        {"dir./c.txt", false, "dir./c.txt"},
        {"ab:str", false, "ab:str"},
        // A NUL libzip would turn into a space, and names flagged UTF-8 that are not.
        {std::string("a\0b.txt", 7), false, "a" + replacement + "b.txt"},
        {"\xC0\xAF.txt", true, replacement + replacement + ".txt"},  // an overlong "/"
        {"x/\xE0\x80\xAE\xE0\x80\xAE/y", true,
         "x/" + replacement + replacement + replacement + replacement + replacement + replacement +
             "/y"},                                                                    // overlong ".."
        {"\xED\xA0\x80.txt", true, replacement + replacement + replacement + ".txt"},  // a surrogate
    };
    for (const Case& c : cases) {
        ScratchFolder fresh;
        const std::u8string dest = (fresh.path() / "dest").u8string();
        const auto result = unpack_zip(stored_zip({{"first.txt", "1"}, {c.name, "evil", c.utf8_flag}}),
                                       std::string(dest.begin(), dest.end()));
        ASSERT_FALSE(result.ok()) << c.shown;
        EXPECT_EQ(result.message(), "the archive contains an unsafe path (" + c.shown + "); refusing to unpack it");
        // "first.txt" remains because it comes before the refused entry; of the refused entry not
        // even a parent folder such as "sub/" or "dir./" is made.
        EXPECT_EQ(tree(fresh.path()), (std::set<std::string>{"dest/", "dest/first.txt"})) << c.shown;
    }
}

TEST_F(UnpackZip, ANulInAUnicodePathFieldIsRefused) {
    // libzip takes the field's name in place of the entry's own, cut at the NUL ("a").
    const std::string field = delivery_test::unicode_path_field("a_b.txt", std::string("a\0b.txt", 7));
    const auto result = unpack({{"a_b.txt", "x", false, std::nullopt, field}});
    ASSERT_FALSE(result.ok());
    // The message shows the header's name, not the "a" that libzip would make of the field.
    EXPECT_EQ(result.message(), "the archive contains an unsafe path (a_b.txt); refusing to unpack it");
    // With the refusal at the very first entry, not even the destination folder is created.
    EXPECT_FALSE(fs::exists(destination()));

    // Without the NUL the field's name is the one written.
    const auto named = unpack(
        {{"a_b.txt", "x", false, std::nullopt, delivery_test::unicode_path_field("a_b.txt", "caf\xC3\xA9.txt")}});
    ASSERT_TRUE(named.ok()) << named.message();
    EXPECT_EQ(tree(destination()), (std::set<std::string>{"caf\xC3\xA9.txt"}));
}

TEST_F(UnpackZip, AZip64EndRecordIsFollowed) {
    // Two small entries would fit an ordinary end record, so the Zip64 one is here only to be
    // read. The count and the content show that the entries are still found.
    const auto count = unpack(stored_zip({{"a.txt", "a"}, {"sub/b.txt", "b"}}, /*zip64_end=*/true));
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 2u);
    EXPECT_EQ(read_text(destination() / "sub" / "b.txt"), "b");
}

TEST_F(UnpackZip, NamesFollowTheLanguageEncodingFlag) {
    const auto count = unpack({
        {"caf\x82.txt", "cp437"},             // 0x82 is é in code page 437
        {"\xC3\xA9.txt", "cp437 too"},        // valid UTF-8, but no flag: two CP437 characters
        {"na\xC3\xAFve.txt", "utf-8", true},  // ï with the flag set
    });
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 3u);
    EXPECT_EQ(read_text(destination() / utf8_path("caf\xC3\xA9.txt")), "cp437");
    // Code page 437 has U+251C at 0xC3 and U+2310 at 0xA9, which in UTF-8 are E2 94 9C and E2 8C
    // 90. Guessing UTF-8 from the bytes would have written "é.txt" instead.
    EXPECT_EQ(read_text(destination() / utf8_path("\xE2\x94\x9C\xE2\x8C\x90.txt")), "cp437 too");  // ├⌐
    EXPECT_EQ(read_text(destination() / utf8_path("na\xC3\xAFve.txt")), "utf-8");
    // Three names in all, so no entry was also written under its raw or wrongly decoded name.
    EXPECT_EQ(tree(destination()).size(), 3u);
}

TEST_F(UnpackZip, RefusedEntriesNameTheirIndex) {
    const struct {
        const char* archive;
        const char* message_start;
        // What is on disk when the call fails: the entries before the refused one, and no empty
        // file left for the refused one itself.
        std::set<std::string> written;
    } cases[] = {
        {"encrypted.zip", "unreadable entry 0: ", {}},
        {"lzma.zip", "unreadable entry 0: ", {}},
        {"bzip2.zip", "unreadable entry 1: ", {"plain.txt"}},
    };
    for (const auto& c : cases) {
        ScratchFolder fresh;
        // Unpacks into the scratch folder itself, which already exists. With a "dest" below it,
        // tree() could throw in the cases where nothing is written.
        const std::u8string dest = fresh.path().u8string();
        const auto result = unpack_zip(read_bytes(zips() / c.archive), std::string(dest.begin(), dest.end()));
        ASSERT_FALSE(result.ok()) << c.archive;
        EXPECT_THAT(result.message(), StartsWith(c.message_start)) << c.archive;
        // StartsWith would also accept the bare prefix, so the length shows that a reason follows
        // it.
        EXPECT_GT(result.message().size(), std::string_view(c.message_start).size()) << "no reason given";
        EXPECT_EQ(tree(fresh.path()), c.written) << c.archive;
    }
}

TEST_F(UnpackZip, ACrcMismatchFailsAfterTheDataWasWritten) {
    // At 8192 bytes a chunk this makes two full ones and a last one of 3616. The checksum can only
    // be judged after that last chunk, when the earlier ones are already written.
    const std::string data(20'000, 'd');  // several 8 KiB chunks
    // Flipping one bit of the true CRC-32 makes the recorded value wrong while the data stays
    // intact.
    const auto result = unpack({{"good.txt", "fine"}, {"bad.bin", data, false, delivery_test::crc32(data) ^ 1u}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "CRC error");
    EXPECT_EQ(read_text(destination() / "good.txt"), "fine");
    // The failed file stays behind at full length, so a file's presence does not prove that its
    // entry passed; only the result tells.
    EXPECT_EQ(read_text(destination() / "bad.bin"), data);
}

TEST_F(UnpackZip, UnreadableBuffersWriteNothing) {
    const std::vector<std::uint8_t> good = read_bytes(zips() / "deflated.zip");
    // Keeps the cuts below meaningful: 30 bytes, half the archive and all but the last 10 must be
    // different places in it.
    ASSERT_GT(good.size(), 1000u);
    // The index printed on failure follows this order: 0 is empty, 1 is cut after 30 bytes (the
    // fixed part of a local header), 2 is cut in half and 3 is cut inside the end record. The
    // noise, the inconsistent archive and the doubled end record follow as 4, 5 and 6.
    std::vector<std::vector<std::uint8_t>> buffers = {
        {},
        {good.begin(), good.begin() + 30},
        {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)},
        {good.begin(), good.end() - 10},
    };
    // A fixed seed, and the standard defines mt19937's sequence, so the noise is the same on every
    // run and platform.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(65536);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    buffers.push_back(noise);
    // A central directory that disagrees with its local headers.
    std::vector<std::uint8_t> inconsistent = stored_zip({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    // The length is a little-endian 16-bit field at offset 26. "a.txt" has 5 bytes, so the local
    // header now says 9 where the central directory still says 5.
    inconsistent[26] = 9;  // the first local header's name length
    buffers.push_back(inconsistent);
    // Two end records that both reach the end (the second is the first's comment):
    // two readings of one archive.
    std::vector<std::uint8_t> twice = stored_zip({{"a.txt", "aaaa"}});
    // Copied before the patch below, so the appended record still gives its own comment length as
    // 0. An end record without a comment is 22 bytes long.
    const std::vector<std::uint8_t> end_record(twice.end() - 22, twice.end());
    // The comment length is the record's last two bytes, low byte first. Set to 22, it covers
    // exactly the copy appended next, so both records end where the buffer ends.
    twice[twice.size() - 2] = 22;  // the first end record's comment length
    twice.insert(twice.end(), end_record.begin(), end_record.end());
    buffers.push_back(twice);

    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // The buffers can share one destination because none of them may create it.
        const auto result = unpack(buffers[i]);
        ASSERT_FALSE(result.ok()) << i;
        EXPECT_THAT(result.message(), Matches("not a readable zip: .+")) << i;
        EXPECT_FALSE(fs::exists(destination())) << i;
    }
}

TEST_F(UnpackZip, FolderEntriesAloneCreateFoldersAndCountNothing) {
    // A trailing backslash marks a folder just as a slash does, and "d/e/f/" has to bring its
    // parents "d/" and "d/e/" along, which have no entries of their own.
    const auto count = unpack({{"a/", ""}, {"a/b/", ""}, {"c\\", ""}, {"d/e/f/", ""}});
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 0u);
    EXPECT_EQ(tree(destination()), (std::set<std::string>{"a/", "a/b/", "c/", "d/", "d/e/", "d/e/f/"}));
}

TEST_F(UnpackZip, MissingFoldersAreCreatedForAFile) {
    const auto count = unpack({{"x/y/z.txt", "zzz"}});
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 1u);
    EXPECT_EQ(tree(destination()), (std::set<std::string>{"x/", "x/y/", "x/y/z.txt"}));
    EXPECT_EQ(read_text(destination() / "x" / "y" / "z.txt"), "zzz");
}

TEST_F(UnpackZip, BothSeparatorsAndDotComponentsResolveInsideTheDestination) {
    const auto count = unpack({{"a/../b.txt", "b"}, {"./c/d.txt", "d"}, {"win\\style\\e.txt", "e"}});
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count.value(), 3u);
    EXPECT_EQ(read_text(destination() / "b.txt"), "b");
    EXPECT_EQ(read_text(destination() / "c" / "d.txt"), "d");
    EXPECT_EQ(read_text(destination() / "win" / "style" / "e.txt"), "e");
    // A "b.txt" that climbed out of the destination would be listed here without the "dest/"
    // prefix.
    EXPECT_EQ(tree(scratch.path()).count("b.txt"), 0u);
}

TEST_F(UnpackZip, ReplacesExistingFilesAndLeavesOthersAlone) {
    fs::create_directories(destination());
    {
        // 5000 old bytes against 3 new ones: writing without truncating would leave 4997 of them
        // behind. The temporary streams close at the end of each statement, so both files are
        // complete before the unpacking starts.
        std::ofstream(destination() / "readme.txt", std::ios::binary) << std::string(5000, 'o');
        std::ofstream(destination() / "keep.txt", std::ios::binary) << "kept";
    }
    const auto count = unpack({{"readme.txt", "new"}});
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(read_text(destination() / "readme.txt"), "new");  // no trace of the old length
    EXPECT_EQ(read_text(destination() / "keep.txt"), "kept");
}

TEST_F(UnpackZip, FileSystemFailuresUseTheirOwnTexts) {
    // A folder under the name of a file entry makes opening that file fail.
    fs::create_directories(destination() / "taken.txt");
    { std::ofstream(destination() / "plain", std::ios::binary) << "a file, not a folder"; }
    const auto file = unpack({{"ok.txt", "1"}, {"taken.txt", "2"}});
    ASSERT_FALSE(file.ok());
    // The path is built with platform::join_path, so the expected text has the separator of the
    // platform the test runs on.
    EXPECT_THAT(file.message(),
                StartsWith("could not write " + platform::join_path(destination_text(), "taken.txt") + ": "));
    EXPECT_THAT(file.message(), Matches(".+ \\(os error [0-9]+\\)"));

    // A folder that cannot be made: the error description alone.
    for (const char* name : {"plain/inner.txt", "plain/sub/"}) {
        const auto folder = unpack({{name, "x"}});
        ASSERT_FALSE(folder.ok()) << name;
        // "[^:]+" admits no colon, which rules out the "could not write ...: " prefix that failed
        // files get.
        EXPECT_THAT(folder.message(), Matches("[^:]+ \\(os error [0-9]+\\)")) << name;
    }
}

}  // namespace
