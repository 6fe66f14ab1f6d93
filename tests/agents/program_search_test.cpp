// The search of the search path, on each lane's own paths: real folders and files,
// the folders' names in several scripts, and a working folder that holds the name
// too and must never be searched.

#include "agents/program_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_scratch.h"

namespace {

using test_scratch::Folder;

// Makes the file (and its folders); a name ending in a separator makes a folder.
void place(const std::string& path) {
    // Both separators are accepted, because the caller may pass a path already expanded for its
    // platform. The separator is cut off before the folder is created.
    if (path.ends_with('/') || path.ends_with('\\')) {
        ASSERT_TRUE(platform::create_dirs(path.substr(0, path.size() - 1)));
        return;
    }
    const std::size_t last = path.find_last_of("\\/");
    // A failed ASSERT leaves only this function; the caller carries on, with the failure recorded.
    // The path must contain a separator, which holds because callers put the scratch folder in
    // front. The file stays empty, since the tests ask only which path is found.
    ASSERT_TRUE(platform::create_dirs(path.substr(0, last)));
    auto file = platform::OutputFile::create(path);
    ASSERT_TRUE(file) << path;
    ASSERT_TRUE(file->close());
}

// In the texts below "R" stands for the case's scratch folder, "/" for the lane's
// path separator and ";" for its list separator.
struct SearchCase {
    // Shown by SCOPED_TRACE with a failure, to tell which row it was.
    const char* what;
    std::vector<std::string> files;      // below R; a trailing "/" makes a folder
    std::string path;                    // the search path
    std::optional<std::string> pathext;  // nothing: unset
    // When false, no system folder is passed at all, even if the row creates "sys".
    bool system_folder;                  // R/sys is the system folder
    std::string name;
    std::string found;  // "" for nothing
};

// Works through the text once, so an inserted root is not expanded again. A capital R cannot be
// used as a plain letter in a row, while a backslash passes through unchanged. Letters outside
// ASCII are safe to walk byte by byte, as their UTF-8 bytes are all above 0x7F and cannot equal
// "R", "/" or ";".
std::string expand(std::string_view text, const std::string& root) {
    std::string out;
    for (const char c : text) {
        if (c == 'R') {
            out += root;
        } else if (c == '/') {
            out += platform::path_separator();
        } else if (c == ';') {
            out += test_scratch::is_windows() ? ';' : ':';
        } else {
            out += c;
        }
    }
    return out;
}

class ProgramSearch : public testing::Test {
protected:
    // Must stay ahead of root, which is initialised from it.
    Folder scratch;
    const std::string root = scratch.path();
    std::string at(std::string_view folder) const { return platform::join_path(root, folder); }
};

TEST_F(ProgramSearch, FindsTheFirstFileInFolderOrderThenNameOrder) {
    // 120 + 1 + 120 + 1 + 60 is 302 characters before the root is added, past the classic Windows
    // limit of 260, while no single name exceeds the usual 255.
    const std::string deep = std::string(120, 'l') + "/" + std::string(120, 'm') + "/" + std::string(60, 'n');
    // Rows that test a refusal also create the file that a wrong search would find. For
    // ";;cmd;.;.c/d;. exe;.*;.bat;" the files "toolcmd", "tool.c/d" and "tool. exe" all exist, yet
    // the answer must be tool.bat. In the same way "tool.cmd.exe" is there to show that a name
    // with an extension gets no second one.
    const std::vector<SearchCase> cases = {
        {"an earlier folder wins", {"a/tool.cmd", "b/tool.cmd"}, "R/a;R/b", ".cmd", false, "tool.cmd", "R/a/tool.cmd"},
        {"a later folder when the earlier lacks it",
         {"b/tool.cmd"},
         "R/a;R/b",
         ".cmd",
         false,
         "tool.cmd",
         "R/b/tool.cmd"},
        {"the system folder first", {"sys/tool.cmd", "a/tool.cmd"}, "R/a", ".cmd", true, "tool.cmd", "R/sys/tool.cmd"},
        {"no system folder: nothing in its place", {"sys/tool.cmd"}, "R/a", ".cmd", false, "tool.cmd", ""},
        {"a name with an extension is tried as it is", {"a/tool.cmd.exe"}, "R/a", ".exe", false, "tool.cmd", ""},
        {"a name without one: itself first", {"a/tool", "a/tool.cmd"}, "R/a", ".cmd", false, "tool", "R/a/tool"},
        {"then PATHEXT in its order", {"a/tool.exe", "a/tool.cmd"}, "R/a", ".exe;.cmd", false, "tool", "R/a/tool.exe"},
        {"PATHEXT in the other order", {"a/tool.exe", "a/tool.cmd"}, "R/a", ".cmd;.exe", false, "tool", "R/a/tool.cmd"},
        {"every name in a folder before the next folder",
         {"a/tool.cmd", "b/tool"},
         "R/a;R/b",
         ".cmd",
         false,
         "tool",
         "R/a/tool.cmd"},
        {"PATHEXT unset: the name alone", {"a/tool.cmd"}, "R/a", std::nullopt, false, "tool", ""},
        {"PATHEXT odd: only whole .extensions count",
         {"a/toolcmd", "a/tool.c/d", "a/tool. exe", "a/tool.bat"},
         "R/a",
         ";;cmd;.;.c/d;. exe;.*;.bat;",
         false,
         "tool",
         "R/a/tool.bat"},
        {"empty entries skipped", {"a/tool.cmd"}, ";;R/a;", ".cmd", false, "tool.cmd", "R/a/tool.cmd"},
        {"a quoted entry", {"a/tool.cmd"}, "\"R/a\"", ".cmd", false, "tool.cmd", "R/a/tool.cmd"},
        {"a quoted entry holding the list separator",
         {"e;f/tool.cmd"},
         "R/a;\"R/e;f\"",
         ".cmd",
         false,
         "tool.cmd",
         "R/e;f/tool.cmd"},
        {"relative entries skipped: the working folder is R",
         {"a/tool.cmd", "tool.cmd"},
         "a;./a;.;..",
         ".cmd",
         false,
         "tool.cmd",
         ""},
        {"an unexpanded %NAME% skipped", {"%QUAX_UNSET%/tool.cmd"}, "R/%QUAX_UNSET%", ".cmd", false, "tool.cmd", ""},
        {"a lone percent sign is part of a name",
         {"100%/tool.cmd"},
         "R/100%",
         ".cmd",
         false,
         "tool.cmd",
         "R/100%/tool.cmd"},
        {"a trailing backslash", {"a/tool.cmd"}, "R/a\\", ".cmd", false, "tool.cmd", "R/a\\tool.cmd"},
        {"a folder of that name does not match",
         {"a/tool.cmd/", "b/tool.cmd"},
         "R/a;R/b",
         ".cmd",
         false,
         "tool.cmd",
         "R/b/tool.cmd"},
        {"the folders' letters as the user wrote them",
         {"Übersetzer/tool.cmd", "Кириллица/tool.cmd", "山田/tool.cmd"},
         "R/山田;R/Кириллица;R/Übersetzer",
         ".cmd",
         false,
         "tool.cmd",
         "R/山田/tool.cmd"},
        {"Cyrillic",
         {"Кириллица/tool.cmd"},
         "R/Übersetzer;R/Кириллица",
         ".cmd",
         false,
         "tool.cmd",
         "R/Кириллица/tool.cmd"},
        {"a folder past 260 characters",
         {deep + "/tool.cmd"},
         "R/" + deep,
         ".cmd",
         false,
         "tool.cmd",
         "R/" + deep + "/tool.cmd"},
        {"a name with a separator", {"a/tool.cmd"}, "R", ".cmd", false, "a/tool.cmd", ""},
        {"no name", {"a/tool.cmd"}, "R/a", ".cmd", false, "", ""},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so files placed for one cannot satisfy the next.
        const Folder case_root;
        const std::string r = case_root.path();
        for (const std::string& file : c.files) {
            place(expand("R/" + file, r));
        }
        // Declared after case_root and so destroyed before it: the process has left the folder by
        // the time it is removed, which Windows would refuse for a current folder.
        const test_scratch::WorkingFolder working(r);
        // The search path is expanded but PATHEXT is passed as written, so its ";" separates
        // extensions on either platform and the "/" in ".c/d" stays a slash.
        const SearchPlaces places{c.system_folder ? std::optional(expand("R/sys", r)) : std::nullopt, expand(c.path, r),
                                  c.pathext};
        // An empty `found` has to become nullopt; expanding it would expect an empty path instead
        // of no result.
        const auto expected = c.found.empty() ? std::nullopt : std::optional(expand(c.found, r));
        EXPECT_EQ(find_on_search_path(expand(c.name, r), places), expected) << *places.path;
    }
}

TEST_F(ProgramSearch, EntriesThatHangOnTheWorkingFolderOrItsDriveAreSkipped) {
    if (!test_scratch::is_windows()) {
        GTEST_SKIP() << "drive letters are Windows' own";
    }
    // "\folder" is on the working folder's drive, "C:folder" in that drive's working folder.
    const std::string rooted = root.substr(2);
    place(at("a\\tool.cmd"));
    const test_scratch::WorkingFolder working(root);
    // With the working folder at root, all three spellings lead to the folder that holds tool.cmd,
    // so a search that resolved them would find it.
    for (const std::string& entry : {rooted + "\\a", root.substr(0, 2) + "a", std::string("a")}) {
        EXPECT_EQ(find_on_search_path("tool.cmd", {std::nullopt, entry, ".CMD"}), std::nullopt) << entry;
    }
    // The same folder by its full path is found, which shows that the entries above were refused
    // for their form and not for a missing file.
    EXPECT_EQ(find_on_search_path("tool.cmd", {std::nullopt, at("a"), ".CMD"}), at("a\\tool.cmd"));
    // The file system's letter case is Windows' own: PATHEXT's capitals find tool.cmd.
    EXPECT_EQ(find_on_search_path("tool", {std::nullopt, at("a"), ".EXE;.CMD"}), at("a\\tool.CMD"));
}

TEST_F(ProgramSearch, TheInheritedPlacesComeFromThisProcess) {
    // The folder "x" is never created: search_folders lists entries without asking whether they
    // exist.
    const test_scratch::EnvOverride path("PATH", at("x"));
    const test_scratch::EnvOverride pathext("PATHEXT", ".QUARN");
    const SearchPlaces places = inherited_search_places();
    EXPECT_EQ(places.path, at("x"));
    EXPECT_EQ(places.pathext, ".QUARN");
    if (test_scratch::is_windows()) {
        const std::string in_system_folder = platform::system_program("x");
        // Cuts the separator and the "x" off again, two characters, which leaves the system folder
        // itself: "C:\Windows\system32\x" gives "C:\Windows\system32".
        EXPECT_EQ(places.system_folder, in_system_folder.substr(0, in_system_folder.size() - 2));
        // The system folder comes ahead of the PATH entries, so a tool there wins over one of the
        // same name on the path.
        EXPECT_EQ(search_folders(places), (std::vector<std::string>{*places.system_folder, at("x")}));
    } else {
        // Elsewhere there is no such folder and the list is PATH alone.
        EXPECT_EQ(places.system_folder, std::nullopt);
        EXPECT_EQ(search_folders(places), std::vector<std::string>{at("x")});
    }
}

}  // namespace
