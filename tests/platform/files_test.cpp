/*
 * Checks the platform layer's file operations on real files and folders in scratch folders:
 * existence, creating, copying, moving, listing and removing, and whether a path stays inside a
 * folder. Helpers built on the standard library prepare the files and read back the results. Much
 * of it is about what must not happen, such as following a link out of a tree, changing a file
 * outside it or losing either side of a failed move. On Windows, Hold plays another program that
 * keeps a file open, to check that operations wait for it. Tests that need something the system
 * lacks skip themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_scratch.h"

#ifdef _WIN32
#include "platform/windows/reparse_points.h"
#endif

namespace fs = std::filesystem;
using test_scratch::Folder;

namespace {

// The files are written through the standard library so that a fault in the code
// under test cannot hide itself.
void write_file(const std::string& path, const std::string& content) {
    // Paths are UTF-8 throughout, hence u8path. Binary mode keeps line ends as written, so
    // contents compare byte for byte.
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
    // A fatal failure in a helper ends only the helper: the test is marked as failed but its next
    // line still runs.
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so comparing the result with a non-empty
// text also proves that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_read_only(const std::string& path) {
    // Removes only the write permissions and keeps the others. On a Linux folder this means that
    // entries can no longer be added or removed, which is what a tree removal has to get past.
    fs::permissions(fs::u8path(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The system's directory-not-empty error.
std::uint32_t dir_not_empty_code() { return test_scratch::is_windows() ? 145u : 39u; }

#ifdef _WIN32
// Another program's handle on a file or folder, closed after `how_long` on a thread of its own.
class Hold {
public:
    // The share flags say what others may still do while the handle is open: without
    // FILE_SHARE_DELETE a delete or rename is refused, and without FILE_SHARE_WRITE so is opening
    // the file for writing. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
    Hold(const std::string& path, DWORD share, std::chrono::milliseconds how_long)
        : handle_(CreateFileW(fs::u8path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
        if (held()) {
            // The thread gets its own copy of the handle and closes it, so nothing else in the
            // class may close it. It starts only if the open succeeded.
            releaser_ = std::thread([handle = handle_, how_long] {
                std::this_thread::sleep_for(how_long);
                CloseHandle(handle);
            });
        }
    }
    // Two copies would both answer for one handle and one thread.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Waits for the thread, so the handle is closed once the block holding the object ends and
    // later checks find the file free. Destroying a thread that is still joinable would end the
    // program.
    ~Hold() {
        if (releaser_.joinable()) {
            releaser_.join();
        }
    }
    // Tells whether the open succeeded, not whether the handle is still open: the value stays the
    // same after the thread has closed it.
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
    std::thread releaser_;
};
#endif

// Creates a link to a folder, or says why the system cannot (Wine creates none).
bool make_folder_link(const std::string& target, const std::string& link) {
    // With an error code the call reports a refusal instead of throwing, and the caller can skip
    // its test.
    std::error_code error;
    fs::create_directory_symlink(fs::u8path(target), fs::u8path(link), error);
    // The result is looked at as well, so a call that reports success without leaving a link still
    // counts as unable.
    return !error && fs::is_symlink(fs::u8path(link));
}

}  // namespace

TEST(PathExists, FilesAndFoldersYesMissingNo) {
    Folder dir;
    write_file(dir / "file.txt", "x");
    EXPECT_TRUE(platform::path_exists(dir.path()));
    EXPECT_TRUE(platform::path_exists(dir / "file.txt"));
    EXPECT_FALSE(platform::path_exists(dir / "missing"));
    // A missing parent is a plain no as well, not a different kind of answer.
    EXPECT_FALSE(platform::path_exists(platform::join_path(dir / "missing", "deeper")));
}

TEST(PathExists, FollowsLinks) {
    Folder dir;
    ASSERT_TRUE(platform::create_dirs(dir / "target"));
    if (!make_folder_link(dir / "target", dir / "link")) {
        GTEST_SKIP() << "this system creates no symbolic links (Wine)";
    }
    EXPECT_TRUE(platform::path_exists(dir / "link"));
    // Only the target goes; the link stays behind and now leads nowhere.
    fs::remove(fs::u8path(dir / "target"));
    EXPECT_FALSE(platform::path_exists(dir / "link"));  // dangling
}

// Sets entry_exists against path_exists: the first asks about the name in its folder, the second
// about what the name leads to. They differ only for a dangling link, which is the last check.
TEST(EntryExists, CountsALinkAsItselfEvenWhenItLeadsNowhere) {
    Folder dir;
    write_file(dir / "file.txt", "x");
    EXPECT_TRUE(platform::entry_exists(dir / "file.txt"));
    EXPECT_TRUE(platform::entry_exists(dir.path()));
    EXPECT_FALSE(platform::entry_exists(dir / "missing"));
    ASSERT_TRUE(platform::create_dirs(dir / "target"));
    if (!make_folder_link(dir / "target", dir / "link")) {
        GTEST_SKIP() << "this system creates no symbolic links (Wine)";
    }
    fs::remove(fs::u8path(dir / "target"));
    EXPECT_TRUE(platform::entry_exists(dir / "link")) << "a dangling link is still a name in its folder";
    EXPECT_FALSE(platform::path_exists(dir / "link"));
}

TEST(RemoveTree, RemovesNestedTreeWithReadOnlyEntries) {
    Folder dir;
    const std::string root = dir / "tree";
    const std::string deep = platform::join_path(platform::join_path(root, "a"), "b");
    ASSERT_TRUE(platform::create_dirs(deep));
    ASSERT_TRUE(platform::create_dirs(platform::join_path(root, "empty")));
    // The files have to be written before their folders become read-only, since Linux then refuses
    // new entries in them.
    write_file(platform::join_path(root, "top.txt"), "top");
    write_file(platform::join_path(deep, "locked.txt"), "locked");
    write_file(platform::join_path(platform::join_path(root, "a"), "ro.txt"), "ro");
    make_read_only(platform::join_path(deep, "locked.txt"));
    make_read_only(platform::join_path(platform::join_path(root, "a"), "ro.txt"));
    // The two folders are made read-only as well as the files in them. On Linux it is the folder's
    // permission that decides whether a name can be removed, so clearing the files alone would not
    // be enough.
    make_read_only(deep);
    make_read_only(platform::join_path(root, "a"));

    const Status removed = platform::remove_tree(root);
    EXPECT_TRUE(removed) << removed.message();
    EXPECT_FALSE(fs::exists(fs::u8path(root)));
    // The removal ends at the folder it was given and leaves the parent.
    EXPECT_TRUE(fs::exists(fs::u8path(dir.path())));
}

// The tree holds a link to a folder and a link to a file, both leading to a folder beside it.
// Removal has to delete the links themselves, and keep.txt outside shows whether it went through
// one.
TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
    Folder dir;
    const std::string outside = dir / "outside";
    ASSERT_TRUE(platform::create_dirs(outside));
    write_file(platform::join_path(outside, "keep.txt"), "keep");
    const std::string root = dir / "tree";
    ASSERT_TRUE(platform::create_dirs(platform::join_path(root, "sub")));
    if (!make_folder_link(outside, platform::join_path(platform::join_path(root, "sub"), "to-outside"))) {
        GTEST_SKIP() << "this system creates no symbolic links (Wine)";
    }
    std::error_code error;
    fs::create_symlink(fs::u8path(platform::join_path(outside, "keep.txt")),
                       fs::u8path(platform::join_path(root, "file-link")), error);
    // A folder link has just been made here, so a refusal now is a real failure and no reason to
    // skip.
    ASSERT_FALSE(error);

    const Status removed = platform::remove_tree(root);
    EXPECT_TRUE(removed) << removed.message();
    EXPECT_FALSE(fs::exists(fs::u8path(root)));
    EXPECT_EQ(read_file(platform::join_path(outside, "keep.txt")), "keep");

    // A link given as the tree itself goes, and what it points to stays.
    ASSERT_TRUE(make_folder_link(outside, dir / "link-root"));
    EXPECT_TRUE(platform::remove_tree(dir / "link-root"));
    EXPECT_FALSE(fs::is_symlink(fs::u8path(dir / "link-root")));
    EXPECT_EQ(read_file(platform::join_path(outside, "keep.txt")), "keep");
}

TEST(RemoveTree, RemovesJunctionsWithoutFollowingThem) {
    Folder dir;
    const std::string outside = dir / "moved elsewhere";
    ASSERT_TRUE(platform::create_dirs(outside));
    write_file(platform::join_path(outside, "keep.txt"), "keep");
    const std::string root = dir / "tree";
    ASSERT_TRUE(platform::create_dirs(platform::join_path(root, "sub")));
    // A junction is another kind of folder link than the symbolic one, so it gets a test of its
    // own.
    if (!test_scratch::make_junction(outside, platform::join_path(platform::join_path(root, "sub"), "junction"))) {
        GTEST_SKIP() << (test_scratch::is_windows()
                             ? "this system makes no junctions (Wine answers FSCTL_SET_REPARSE_POINT with "
                               "ERROR_NOT_SUPPORTED); ReparsePoints checks the link decision directly"
                             : "junctions are Windows' own; RemovesLinksWithoutFollowingThem covers the stand-in");
    }
    // Listed as no folder, though the system follows it to one.
    const auto listed = platform::list_dir(platform::join_path(root, "sub"));
    ASSERT_TRUE(listed) << listed.message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE(listed->front().is_folder);
    // is_folder answers for what the junction leads to, while the listing above answers for the
    // entry itself. A removal that chose its way by is_folder would walk into the folder outside.
    EXPECT_TRUE(platform::is_folder(platform::join_path(platform::join_path(root, "sub"), "junction")));

    const Status removed = platform::remove_tree(root);
    EXPECT_TRUE(removed) << removed.message();
    EXPECT_FALSE(fs::exists(fs::u8path(root)));
    EXPECT_EQ(read_file(platform::join_path(outside, "keep.txt")), "keep");
}

#ifdef _WIN32
// Checks the decision from attributes and tag alone, with no such entry on disk. A link needs both
// the reparse attribute and one of the two link tags, and a real folder is a directory that is no
// link. So a cloud folder counts as a folder although it carries the reparse attribute, and a
// mount point tag without that attribute counts for nothing.
TEST(ReparsePoints, OnlySymbolicLinksAndJunctionsAreLinks) {
    constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    const struct {
        const char* what;
        DWORD attributes;
        DWORD tag;
        bool link;
        bool real_folder;
    } cases[] = {
        {"junction", folder, IO_REPARSE_TAG_MOUNT_POINT, true, false},
        {"symbolic link to a folder", folder, IO_REPARSE_TAG_SYMLINK, true, false},
        {"symbolic link to a file", file, IO_REPARSE_TAG_SYMLINK, true, false},
        {"OneDrive placeholder folder", folder, 0x9000601A /* IO_REPARSE_TAG_CLOUD_6 */, false, true},
        {"cloud files folder", folder, 0x9000001A /* IO_REPARSE_TAG_CLOUD */, false, true},
        {"deduplicated file", file, 0x80000013 /* IO_REPARSE_TAG_DEDUP */, false, false},
        {"app execution alias", file, 0x8000001B /* IO_REPARSE_TAG_APPEXECLINK */, false, false},
        {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false, true},
        {"tag without the reparse attribute", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::win::is_link(c.attributes, c.tag), c.link) << c.what;
        EXPECT_EQ(platform::win::is_real_folder(c.attributes, c.tag), c.real_folder) << c.what;
    }
}
#endif

TEST(RemoveTree, AFileHeldFiveFoldersDownIsWaitedForThenGoes) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux lets a file that is open elsewhere be deleted";
#else
    Folder dir;
    const std::string root = dir / "tree";
    std::string deep = root;
    // Builds tree\a\b\c\d\e, so the held file lies at the bottom and each folder above it can go
    // only after it.
    for (const char* level : {"a", "b", "c", "d", "e"}) {
        deep = platform::join_path(deep, level);
    }
    ASSERT_TRUE(platform::create_dirs(deep));
    write_file(platform::join_path(deep, "held.txt"), "held");
    std::vector<std::string> told;
    const platform::HoldNotice notice = [&told](const std::string& path) { told.push_back(path); };
    {
        // Sharing only reads makes the delete fail until the handle closes after 300 ms. The
        // removal succeeds only if it tries again for at least that long.
        const Hold scanner(platform::join_path(deep, "held.txt"), FILE_SHARE_READ, std::chrono::milliseconds(300));
        ASSERT_TRUE(scanner.held());
        const Status removed = platform::remove_tree(root, notice);
        EXPECT_TRUE(removed) << removed.message();
    }
    EXPECT_FALSE(platform::entry_exists(root));
    EXPECT_TRUE(told.empty());  // under a second: nothing to explain
#endif
}

TEST(RemoveTree, AReadOnlyFileWithASecondNameOutsideStaysReadOnly) {
    Folder dir;
    const std::string outside = dir / "outside.txt";
    write_file(outside, "shared");
    make_read_only(outside);
    const std::string root = dir / "tree";
    ASSERT_TRUE(platform::create_dirs(root));
    std::error_code error;
    // A hard link is a second name for the same file, so both names share the content and the
    // read-only attribute.
    fs::create_hard_link(fs::u8path(outside), fs::u8path(platform::join_path(root, "second name.txt")), error);
    ASSERT_FALSE(error) << error.message();

    // Where the system deletes read-only files outright (or, in the stand-in, a
    // name goes with its folder's permission) the link goes; elsewhere it stays,
    // since taking the attribute off would change the file outside too.
    (void)platform::remove_tree(root);
    EXPECT_EQ(read_file(outside), "shared");
    EXPECT_EQ(fs::status(fs::u8path(outside)).permissions() & fs::perms::owner_write, fs::perms::none)
        << "the file outside the tree lost its read-only attribute";
}

TEST(CreateDirs, ThousandsOfMissingLevelsNeedNoDeepStack) {
    Folder dir;
    // As an archive entry's name may hold them: thousands of levels to walk up
    // before one exists, each of which a recursive walk spends stack on. The
    // level that exists is a file, so the walk ends there without creating any.
    write_file(dir / "file", "x");
    std::string deep = dir / "file";
    // Each pass adds a separator and one letter, two characters, so the path ends up more than
    // 24,000 characters long.
    for (int i = 0; i < 12'000; ++i) {
        deep = platform::join_path(deep, "a");
    }
    Status made;
    // 64 KiB shared among 12,000 levels is about 5 bytes each, far too little for a call per
    // level, so only a walk in a loop gets through. The status is handed out through the captured
    // variable, since the call's own result says only whether the function came back.
    ASSERT_TRUE(test_scratch::on_small_stack(64 * 1024, [&] { made = platform::create_dirs(deep); }))
        << "create_dirs did not return: its stack ran out";
    ASSERT_FALSE(made);
    EXPECT_NE(made.message().find("(os error "), std::string::npos) << made.message();
    // The file that ended the walk is neither replaced by a folder nor changed.
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(ResolvesWithin, AsTheSystemResolvesThePath) {
    Folder dir;
    const std::string dest = dir / "dest";
    // None of these paths exists on disk, so the answer cannot depend on finding them. Both
    // slashes separate components on every system. In a/../../x.txt the first .. returns to dest
    // and the second leaves it, which puts x.txt beside dest and so outside.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {dest, true},
        {platform::join_path(dest, "a.txt"), true},
        {platform::join_path(dest, "sub/../b\\c.txt"), true},
        {platform::join_path(dest, "."), true},
        {platform::join_path(dest, ".."), false},
        {platform::join_path(dest, "a/../../x.txt"), false},
        {platform::join_path(dest, "..\\dest-other\\x.txt"), false},
        {platform::join_path(dest, "a//./b.txt"), true},
        {platform::join_path(dest, "a/.././../dest/c.txt"), true},  // out and back in
        {dir / "dest-other", false},                                // begins with the folder's text, but is beside it
        {dir / "x.txt", false},
        // Windows opens a device for these in any folder; the stand-in has none.
        {platform::join_path(dest, "NUL"), !test_scratch::is_windows()},
        {platform::join_path(platform::join_path(dest, "sub"), "COM1"), !test_scratch::is_windows()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::resolves_within(dest, c.path), c.inside) << c.path;
    }
}

// Removing what is not there is reported with the system's error, not counted as done.
TEST(RemoveTree, MissingFolderIsAnError) {
    Folder dir;
    const Status removed = platform::remove_tree(dir / "missing");
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.message().find("(os error "), std::string::npos) << removed.message();
}

TEST(CreateDirs, CreatesParentsAndAcceptsExisting) {
    Folder dir;
    const std::string deep = platform::join_path(platform::join_path(dir / "x", "y"), "z");
    EXPECT_TRUE(platform::create_dirs(deep));
    EXPECT_TRUE(fs::is_directory(fs::u8path(deep)));
    write_file(platform::join_path(deep, "kept.txt"), "kept");
    // Folders that already exist are a success, and their contents stay as they are.
    const Status again = platform::create_dirs(deep);
    EXPECT_TRUE(again) << again.message();
    EXPECT_EQ(read_file(platform::join_path(deep, "kept.txt")), "kept");
}

TEST(CreateDirs, FileInTheWayIsAnError) {
    Folder dir;
    write_file(dir / "plain", "x");
    // Only an existing folder is accepted as already made. A file of that name is an error, both
    // as the last component and as a parent.
    const Status at_file = platform::create_dirs(dir / "plain");
    EXPECT_FALSE(at_file);
    const Status below_file = platform::create_dirs(platform::join_path(dir / "plain", "sub"));
    EXPECT_FALSE(below_file);
    EXPECT_NE(below_file.message().find("(os error "), std::string::npos) << below_file.message();
}

TEST(CreateDirs, BothSlashesSeparateComponentsOfWrittenNames) {
    Folder dir;
    EXPECT_TRUE(platform::create_dirs(dir / "a\\b"));
    EXPECT_TRUE(platform::create_dirs(dir / "c/d"));
    for (const auto& [parent, child] : {std::pair{"a", "b"}, std::pair{"c", "d"}}) {
        EXPECT_TRUE(fs::is_directory(fs::u8path(platform::join_path(dir / parent, child)))) << parent << child;
    }
    // Written with the system's own separator and then looked up with a backslash, to show that
    // both spellings reach the same file on either system.
    write_file(platform::join_path(dir / "a", "f.txt"), "via separator");
    EXPECT_TRUE(platform::path_exists(dir / "a\\f.txt"));
    EXPECT_TRUE(platform::copy_file(dir / "a\\f.txt", dir / "c/g.txt"));
    EXPECT_EQ(read_file(platform::join_path(dir / "c", "g.txt")), "via separator");
}

TEST(FileCopy, OverwritesLongerTargetAndKeepsReadOnly) {
    Folder dir;
    write_file(dir / "source.txt", "short");
    // The target is longer than the source, so a copy that did not cut it off would leave "shorth
    // longer text that must not survive".
    write_file(dir / "target.txt", "a much longer text that must not survive");
    Status copied = platform::copy_file(dir / "source.txt", dir / "target.txt");
    ASSERT_TRUE(copied) << copied.message();
    EXPECT_EQ(read_file(dir / "target.txt"), "short");

    // The read-only state has to travel with the copy, and to a target that does not exist yet.
    make_read_only(dir / "source.txt");
    copied = platform::copy_file(dir / "source.txt", dir / "fresh.txt");
    ASSERT_TRUE(copied) << copied.message();
    EXPECT_EQ(read_file(dir / "fresh.txt"), "short");
    EXPECT_EQ(fs::status(fs::u8path(dir / "fresh.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(FileCopy, MissingSourceIsAnError) {
    Folder dir;
    EXPECT_FALSE(platform::copy_file(dir / "missing", dir / "target"));
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(fs::u8path(dir / "target")));
}

TEST(MovePath, RenamesFoldersAndReplacesFiles) {
    Folder dir;
    ASSERT_TRUE(platform::create_dirs(dir / "package"));
    write_file(platform::join_path(dir / "package", "inner.txt"), "inner");
    Status moved = platform::move_path(dir / "package", dir / "placed");
    ASSERT_TRUE(moved) << moved.message();
    EXPECT_EQ(read_file(platform::join_path(dir / "placed", "inner.txt")), "inner");
    EXPECT_FALSE(fs::exists(fs::u8path(dir / "package")));

    write_file(dir / "new.txt", "new");
    write_file(dir / "old.txt", "old and longer");
    // The moved file is read-only, which must not stop the rename or the replacing of old.txt.
    make_read_only(dir / "new.txt");
    moved = platform::move_path(dir / "new.txt", dir / "old.txt");
    ASSERT_TRUE(moved) << moved.message();
    EXPECT_EQ(read_file(dir / "old.txt"), "new");
    EXPECT_FALSE(fs::exists(fs::u8path(dir / "new.txt")));
}

TEST(MovePath, OntoNonEmptyFolderFailsWithDirectoryNotEmpty) {
    Folder dir;
    ASSERT_TRUE(platform::create_dirs(dir / "source"));
    write_file(platform::join_path(dir / "source", "new.txt"), "new");
    ASSERT_TRUE(platform::create_dirs(dir / "target"));
    write_file(platform::join_path(dir / "target", "old.txt"), "old");

    const Status moved = platform::move_path(dir / "source", dir / "target");
    ASSERT_FALSE(moved);
    // A refused move must leave both sides whole, neither merged nor half moved. This is checked
    // before the skip below, so it counts under Wine too.
    EXPECT_EQ(read_file(platform::join_path(dir / "target", "old.txt")), "old");
    EXPECT_EQ(read_file(platform::join_path(dir / "source", "new.txt")), "new");
    if (test_scratch::running_under_wine()) {
        GTEST_SKIP() << "Wine refuses every rename onto an existing folder with access denied and has no "
                        "POSIX-semantics rename, so the directory-not-empty cause cannot show there";
    }
    // The cause has to come through as the system's directory-not-empty error, 145 on Windows and
    // 39 on Linux, and not as a general failure.
    EXPECT_EQ(moved.message(), platform::error_description(dir_not_empty_code()));
}

TEST(ListDir, NamesEveryEntryAndWhetherItIsAFolder) {
    Folder dir;
    ASSERT_TRUE(platform::create_dirs(dir / "sub"));
    write_file(dir / "file.txt", "x");
    write_file(dir / "\xC3\xA9t\xC3\xA9.txt", "y");
    auto listed = platform::list_dir(dir.path());
    ASSERT_TRUE(listed) << listed.message();
    auto entries = listed.value();
    // A system lists entries in no promised order, so they are sorted before being checked by
    // index. The accented name comes last because its first byte, C3, is above every ASCII letter.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Just the three entries made above: the system's . and .. are not passed on.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "file.txt");
    EXPECT_FALSE(entries[0].is_folder);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_TRUE(entries[1].is_folder);
    EXPECT_EQ(entries[2].name, "\xC3\xA9t\xC3\xA9.txt");

    const auto missing = platform::list_dir(dir / "missing");
    // A missing folder is an error, so a caller can tell it from an empty one.
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("(os error "), std::string::npos) << missing.message();
}

TEST(LongPaths, CreatedListedCopiedMovedAndRemoved) {
    Folder dir;
    // Well past 260 characters, in components a system accepts.
    std::string deep = dir / "long";
    const std::string root = deep;
    // Each pass adds a separator and 40 letters, so the loop stops at a length between 400 and
    // 440, while no single component is longer than 40.
    while (deep.size() < 400) {
        deep = platform::join_path(deep, std::string(40, 'd'));
    }
    Status made = platform::create_dirs(deep);
    ASSERT_TRUE(made) << made.message();
    ASSERT_TRUE(platform::path_exists(deep));
    // The payload is written at a short path and brought in by copy_file, so the helper's stream
    // never has to open the long one.
    write_file(dir / "short.txt", "payload");
    ASSERT_TRUE(platform::copy_file(dir / "short.txt", platform::join_path(deep, "copy.txt")));
    ASSERT_TRUE(platform::move_path(platform::join_path(deep, "copy.txt"), platform::join_path(deep, "moved.txt")));
    // Read-only, so the removal below has to clear a protected file at a long path too.
    make_read_only(platform::join_path(deep, "moved.txt"));
    auto listed = platform::list_dir(deep);
    ASSERT_TRUE(listed) << listed.message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "moved.txt");

    const Status removed = platform::remove_tree(root);
    EXPECT_TRUE(removed) << removed.message();
    EXPECT_FALSE(platform::path_exists(root));
}

// What another program's hold does to each operation, held the way a scanner holds
// what it reads: without share-delete (and for a copy's target, without share-write).
// Wine refuses a rename of a folder only while the folder itself is held so.
TEST(HeldFiles, EachOperationWaitsOutAHoldAndNamesItPastASecond) {
#ifndef _WIN32
    GTEST_SKIP() << "the stand-in tries once: Linux lets a file that is open elsewhere be renamed or deleted";
#else
    // One hold well under the one-second mark and one well over it: the operations succeed after
    // both, but only the longer one may be named.
    for (const auto hold_for : {std::chrono::milliseconds(300), std::chrono::milliseconds(1'400)}) {
        Folder dir;
        const std::string tree = dir / "tree";
        ASSERT_TRUE(platform::create_dirs(tree));
        write_file(platform::join_path(tree, "held.txt"), "old");
        write_file(dir / "new.txt", "new");
        std::vector<std::string> told;
        const platform::HoldNotice notice = [&told](const std::string& path) { told.push_back(path); };
        const bool named = hold_for >= std::chrono::seconds(1);

        {
            // Without write sharing the copy cannot open its target until the reader lets go.
            const Hold reader(platform::join_path(tree, "held.txt"), FILE_SHARE_READ, hold_for);
            ASSERT_TRUE(reader.held());
            const Status copied = platform::copy_file(dir / "new.txt", platform::join_path(tree, "held.txt"), notice);
            EXPECT_TRUE(copied) << copied.message();
        }
        EXPECT_EQ(read_file(platform::join_path(tree, "held.txt")), "new");
        // The path is told once, however often the copy was tried, and not at all for the 300 ms
        // hold.
        EXPECT_EQ(told,
                  named ? std::vector<std::string>{platform::join_path(tree, "held.txt")} : std::vector<std::string>{});
        told.clear();

        {
            // The hold is on the folder itself. It shares reads and writes but not deletion, and
            // that alone is enough to refuse the rename.
            const Hold indexer(tree, FILE_SHARE_READ | FILE_SHARE_WRITE, hold_for);
            ASSERT_TRUE(indexer.held());
            const Status moved = platform::move_path(tree, dir / "moved", notice);
            EXPECT_TRUE(moved) << moved.message();
        }
        EXPECT_TRUE(platform::is_folder(dir / "moved"));
        // For a move the notice names the source, not the place it is going to.
        EXPECT_EQ(told, named ? std::vector<std::string>{tree} : std::vector<std::string>{});
        told.clear();

        {
            const Hold scanner(platform::join_path(dir / "moved", "held.txt"), FILE_SHARE_READ, hold_for);
            ASSERT_TRUE(scanner.held());
            const Status removed = platform::remove_tree(dir / "moved", notice);
            EXPECT_TRUE(removed) << removed.message();
        }
        EXPECT_FALSE(platform::entry_exists(dir / "moved"));
        // Here the notice names the tree that was to be removed, though the held file lies inside
        // it.
        EXPECT_EQ(told, named ? std::vector<std::string>{dir / "moved"} : std::vector<std::string>{});
    }
#endif
}

// A missing path will not appear by waiting, so it must not be treated like a hold. All three
// calls together have to finish within a second, which leaves no room for the retries a held file
// gets.
TEST(HeldFiles, ErrorsThatWaitingCannotMendEndAtOnce) {
    Folder dir;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::remove_tree(dir / "missing"));
    EXPECT_FALSE(platform::move_path(dir / "missing", dir / "elsewhere"));
    EXPECT_FALSE(platform::copy_file(dir / "missing", dir / "elsewhere"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
