// Replacing an installed folder through a staging folder: whatever fails before or
// inside the swap leaves the installed folder as it was, and nothing of ours beside it.

#include "delivery/staged_unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using delivery_test::Matches;
using delivery_test::stored_zip;
using delivery_test::ZipItem;
using Tree = std::map<std::string, std::string>;

// Everything below the folder, links not followed: files with their content,
// folders as "<folder>", links as "<link>".
Tree snapshot(const std::string& folder) {
    // Comparing two of these maps compares names, kinds and contents at once, so a stray or
    // missing file fails the test as surely as a changed one. If the folder given is itself a
    // link, its target is walked; only links found below it are left unfollowed.
    Tree found;
    const fs::path root = fs::u8path(folder);
    std::error_code error;
    // With an error code instead of exceptions, a missing folder gives an empty tree, and an error
    // on the way ends the walk with what was found so far.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Keys are relative and use "/" on every platform, as in "lib/util.js". Copying by
        // iterators works whether u8string returns std::string or, from C++20 on, std::u8string.
        const auto relative = it->path().lexically_relative(root).generic_u8string();
        std::string& value = found[std::string(relative.begin(), relative.end())];
        // The link test has to come first: is_directory follows links and would report a link to a
        // folder as a folder.
        if (it->is_symlink()) {
            value = "<link>";
        } else if (it->is_directory()) {
            value = "<folder>";
        } else {
            value = delivery_test::read_text(it->path());
        }
    }
    return found;
}

// Makes a path usable inside a regular expression, where its dots and Windows' backslashes would
// otherwise act as operators: "a.b" becomes "a\.b".
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void write_file(const std::string& path, std::string_view content) {
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

// The name with a trailing slash and no content is an entry for the folder itself.
const std::vector<ZipItem> new_plugin = {{"index.js", "new index\n"}, {"lib/", ""}, {"lib/util.js", "new util\n"}};
// The keys start at the parent of the target, so comparing this with a snapshot of the whole
// scratch folder also shows that no staging or aside folder remains.
const Tree new_tree = {{"plugin", "<folder>"},
                       {"plugin/index.js", "new index\n"},
                       {"plugin/lib", "<folder>"},
                       {"plugin/lib/util.js", "new util\n"}};

class StagedUnpack : public testing::Test {
protected:
    void SetUp() override {
        write_file(platform::join_path(target, "index.js"), "old index\n");
        // The new package has no such file, so unpacking over the old folder instead of replacing
        // it would leave this one behind and be noticed.
        write_file(platform::join_path(target, "only-in-old.js"), "stale\n");
        write_file(platform::join_path(platform::join_path(target, "lib"), "util.js"), "old util\n");
    }

    // Declared before target, whose initialiser uses it.
    test_scratch::Folder dir;
    const std::string target = dir / "plugin";
};

TEST_F(StagedUnpack, ReplacesTheFolderWholeAndLeavesNothingOfItsOwnBeside) {
    const Tree installed = snapshot(target);
    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();
    EXPECT_EQ(snapshot(staged->folder()).at("index.js"), "new index\n");
    EXPECT_EQ(snapshot(target), installed) << "staged beside, the target untouched until the swap";

    const Status swapped = staged->swap_into_place();

    ASSERT_TRUE(swapped) << swapped.message();
    // The staged object is still alive here, so it is the swap that has to leave nothing beside
    // the target, not the destructor.
    EXPECT_EQ(snapshot(dir.path()), new_tree);
}

// The named folder's prefix is dropped, so "quarn/lib/util.js" lands as "plugin/lib/util.js". The
// package has no entries for the folders themselves; they have to be made from the file paths.
TEST_F(StagedUnpack, FromInsideThePackageOnlyTheNamedFolderIsTaken) {
    const std::vector<std::uint8_t> package = stored_zip({{"quarn/index.js", "new index\n"},
                                                          {"quarn/lib/util.js", "new util\n"},
                                                          {"README.txt", "beside the folder\n"}});
    Outcome<StagedFolder> staged = stage_package(package, target, "quarn");
    ASSERT_TRUE(staged) << staged.message();

    const Status swapped = staged->swap_into_place();

    ASSERT_TRUE(swapped) << swapped.message();
    EXPECT_EQ(snapshot(dir.path()), new_tree);
}

// The name becomes part of the test's name, so it may hold only letters and digits.
struct BrokenPackage {
    const char* name;
    std::vector<ZipItem> items;
    std::string failure;  // a regular expression
};

class StagedUnpackBroken : public StagedUnpack, public testing::WithParamInterface<BrokenPackage> {};

TEST_P(StagedUnpackBroken, LeavesTheOldFolderByteForByteAndNoStagingFolder) {
    const Tree before = snapshot(dir.path());

    const Outcome<StagedFolder> staged = stage_package(stored_zip(GetParam().items), target);

    ASSERT_FALSE(staged);
    EXPECT_THAT(staged.message(), Matches(GetParam().failure));
    // The snapshot covers the parent of the target, so a staging folder left behind by the failure
    // would show up as an extra entry.
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The first two packages fail after entries have already been written: one declares the checksum
// of "other" for 100000 times "x", the other puts a file where "lib/util.js" needs a folder. In
// the third, "../escaped.js" would leave the staging folder and land right beside the target,
// where the snapshot would show it.
INSTANTIATE_TEST_SUITE_P(
    Packages, StagedUnpackBroken,
    testing::Values(
        BrokenPackage{"DamagedThirdEntry",
                      {{"index.js", "new index\n"},
                       {"lib/util.js", "new util\n"},
                       {"lib/big.js", std::string(100000, 'x'), false, delivery_test::crc32("other")}},
                      "CRC error"},
        BrokenPackage{"WriteFailsMidWay",
                      {{"index.js", "new index\n"}, {"lib", "a file where a folder must go"}, {"lib/util.js", "x"}},
                      ".+ \\(os error \\d+\\)"},
        BrokenPackage{"UnsafeEntry",
                      {{"index.js", "new index\n"}, {"../escaped.js", "out"}},
                      "the archive contains an unsafe path \\(\\.\\./escaped\\.js\\); refusing to unpack it"}),
    [](const testing::TestParamInfo<BrokenPackage>& param) { return std::string(param.param.name); });

TEST_F(StagedUnpack, AStagedCopyDroppedUnswappedLeavesTheOldFolder) {
    const Tree before = snapshot(dir.path());
    {
        Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
        ASSERT_TRUE(staged) << staged.message();
        // The caller's check found it wanting.
    }
    // The block above ended the life of the staged object, and its destructor is what removes the
    // staging folder.
    EXPECT_EQ(snapshot(dir.path()), before);
}

#ifndef _WIN32
// A disk that fills up part of the way: the file-size limit makes a write fail
// with EFBIG, as a full disk fails one with ENOSPC.
TEST_F(StagedUnpack, ADiskThatFillsUpPartOfTheWayLeavesTheOldFolder) {
    const Tree before = snapshot(dir.path());
    const std::vector<std::uint8_t> package = stored_zip(
        {{"index.js", "new index\n"}, {"lib/util.js", "new util\n"}, {"lib/big.js", std::string(256 * 1024, 'x')}});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered, so
    // that the write returns an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, as a process without privileges may raise that again up to
    // the hard one. At 64 KiB the two small files fit and the 256 KiB one fails part of the way.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const Outcome<StagedFolder> staged = stage_package(package, target);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before any check of the result: a failed ASSERT returns from
    // the test and would leave them in force for the tests after it.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(staged);
    EXPECT_THAT(staged.message(), Matches(".+ \\(os error 27\\)"));
    EXPECT_EQ(snapshot(dir.path()), before);
}
#endif

TEST_F(StagedUnpack, ALeftoverStagingFolderIsRemovedFirst) {
    const std::string leftover = staging_folder_for(target);
    // The staging folder is a sibling of the target, with a name derived from the target's alone,
    // so a later run can find what an earlier one left.
    EXPECT_EQ(leftover, dir / ".plugin.quarn-setup-staging");
    write_file(platform::join_path(leftover, "half-written.js"), "from a run that stopped");
    write_file(platform::join_path(platform::join_path(leftover, "lib"), "stale.js"), "stale");
    // Windows refuses to delete a read-only file until that attribute is cleared, so the removal
    // has to cope with one.
    fs::permissions(fs::u8path(platform::join_path(leftover, "half-written.js")), fs::perms::owner_read);

    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();
    const Status swapped = staged->swap_into_place();

    ASSERT_TRUE(swapped) << swapped.message();
    EXPECT_EQ(snapshot(dir.path()), new_tree);
}

TEST_F(StagedUnpack, ACopySetAsideByARunThatStoppedMidSwapIsPutBack) {
    const Tree installed = snapshot(target);
    // This is the state between the two steps of a swap: the old folder is set aside and the new
    // one has not moved in.
    fs::rename(fs::u8path(target), fs::u8path(aside_folder_for(target)));

    // The package is broken: the copy put back is all the user has.
    const Outcome<StagedFolder> staged =
        stage_package(stored_zip({{"index.js", "x", false, delivery_test::crc32("y")}}), target);

    EXPECT_FALSE(staged);
    // Staging puts the copy back before the package can fail, since no swap is reached here.
    EXPECT_EQ(snapshot(target), installed);
    EXPECT_FALSE(fs::exists(fs::u8path(aside_folder_for(target))));
}

// When target and aside copy both exist, the target is the one to keep. The copy is removed, not
// put back as in the test above.
TEST_F(StagedUnpack, ACopySetAsideBesideTheNewFolderIsRemoved) {
    write_file(platform::join_path(aside_folder_for(target), "index.js"), "older still\n");

    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();
    const Status swapped = staged->swap_into_place();

    ASSERT_TRUE(swapped) << swapped.message();
    EXPECT_EQ(snapshot(dir.path()), new_tree);
}

TEST_F(StagedUnpack, AFolderThatCannotBeSetAsideStaysAsItWas) {
    test_scratch::FolderHeldInPlace held(target, "open.log");
    if (!held.held()) GTEST_SKIP() << "nothing here can keep a folder from being renamed";
    // Taken after the hold, which may itself have added a file to the folder.
    const Tree before = snapshot(dir.path());
    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();

    const Status swapped = staged->swap_into_place();

    EXPECT_FALSE(swapped);
    EXPECT_THAT(swapped.message(), Matches("could not replace " + escaped(target) + ": .+ \\(os error \\d+\\)"));
    // The staged object still exists here, so the failed swap must clear away its own staging
    // folder.
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Holding the staging folder lets the first step succeed and the second fail, so the old folder is
// already aside and has to be moved back.
TEST_F(StagedUnpack, AStagedFolderThatCannotMoveInPutsTheOldOneBack) {
    const Tree installed = snapshot(target);
    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();
    // The optional lets the hold be released in mid-test, before the second attempt.
    std::optional<test_scratch::FolderHeldInPlace> held;
    held.emplace(staged->folder(), "open.log");
    if (!held->held()) GTEST_SKIP() << "nothing here can keep a folder from being renamed";

    const Status swapped = staged->swap_into_place();

    EXPECT_FALSE(swapped);
    EXPECT_THAT(swapped.message(), testing::StartsWith("could not replace " + target + ": "));
    // Only the target is compared, because the held staging folder may still lie beside it.
    EXPECT_EQ(snapshot(target), installed);
    EXPECT_FALSE(fs::exists(fs::u8path(aside_folder_for(target))));
    // The held staging folder could not go; the next run removes it.
    held.reset();
    Outcome<StagedFolder> again = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(again) << again.message();
    ASSERT_TRUE(again->swap_into_place());
    EXPECT_EQ(snapshot(dir.path()), new_tree);
}

TEST_F(StagedUnpack, ALinkedFolderIsReplacedAsALinkAndWhatItLinksToKeepsItsFiles) {
    const std::string checkout = dir / "checkout";
    write_file(platform::join_path(checkout, "index.js"), "work in progress\n");
    // The name has to be free before a link can be made under it.
    fs::remove_all(fs::u8path(target));
    std::error_code error;
    fs::create_directory_symlink(fs::u8path(checkout), fs::u8path(target), error);
    // Windows may refuse symbolic links to an ordinary user; a junction needs no such right.
    if (error && !test_scratch::make_junction(checkout, target)) {
        GTEST_SKIP() << "this system makes neither links nor junctions (Wine)";
    }
    const Tree work = snapshot(checkout);

    // Broken first: the link stays a link to the same place.
    EXPECT_FALSE(stage_package(stored_zip({{"index.js", "x", false, delivery_test::crc32("y")}}), target));
    // The snapshot goes through the link, so it equals the checkout's own only while the link
    // still leads there.
    EXPECT_EQ(snapshot(target), work);
    // A junction is not necessarily reported as a symbolic link, hence the allowance for Windows.
    EXPECT_TRUE(fs::is_symlink(fs::u8path(target)) || test_scratch::is_windows());

    Outcome<StagedFolder> staged = stage_package(stored_zip(new_plugin), target);
    ASSERT_TRUE(staged) << staged.message();
    const Status swapped = staged->swap_into_place();

    ASSERT_TRUE(swapped) << swapped.message();
    // Deleting through the link, instead of removing the link itself, would have emptied the
    // checkout.
    EXPECT_EQ(snapshot(checkout), work);
    Tree expected = new_tree;
    // The checkout lies in the same scratch folder, so its entries are expected too: "index.js"
    // becomes "checkout/index.js". The entry "plugin" has to be "<folder>" now, which shows that
    // the link is gone.
    for (const auto& [path, content] : work) expected["checkout/" + path] = content;
    expected["checkout"] = "<folder>";
    EXPECT_EQ(snapshot(dir.path()), expected);
}

}  // namespace
