/*
 * Runs install_cursor_package against a local HTTPS server and checks what it leaves on disk, in
 * the Path value of a scratch registry key and in the event channel. A test writes an install
 * script and a zip into the fixture's site folder, then calls install(), which fetches the script,
 * reads the package address and version from it, unpacks the zip below versions and copies the
 * launchers up into home. The server is shared, while the site folder, the key and the tool
 * folders belong to one test. Tests that install more than once depend on sent() emptying the
 * channel between runs.
 */
#include "agents/cursor_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agents/agent_machine.h"
#include "delivery/delivery_support.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;
using agent_test::join;
using delivery_test::Matches;
using delivery_test::ZipItem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The dash is written as its three UTF-8 bytes, so the comparison does not depend on how the
// compiler reads this source file.
const RunEvent slow_step =
    RunEvent::detail("  About 77 MB \xE2\x80\x94 this is the slow step, and the window will sit still for a minute.");

// Lists direct children only. A set is used because directory_iterator gives entries in no fixed
// order; comparing it whole also catches files that should not be there.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
        names.insert(test_scratch::to_utf8(entry.path().filename()));
    return names;
}

// Cursor's install script and package, served by the tests' HTTPS server from a
// folder of this test's own.
class CursorPackage : public agent_test::AgentMachine {
protected:
    void SetUp() override {
        AgentMachine::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone, so without this check the
        // rest would run on a machine where the test must not touch the user's folders.
        if (IsSkipped()) return;
        servers_ = delivery_test::servers();
        ASSERT_NE(servers_, nullptr);
        // Static, so it is seeded once per process and each test draws the next number. The random
        // site name keeps one test's files from being served to another.
        static std::mt19937_64 random{std::random_device{}()};
        site_ = "/cursor-" + std::to_string(random());
        www_ = delivery_test::host_path(servers_->info.at("root") + "/www" + site_);
        fs::create_directories(fs::u8path(www_));
        home = join(local, {"cursor-agent"});
        versions = join(home, {"versions"});
        key.emplace();  // after the known folders: the stand-in's registry lives in one of them
    }

    void TearDown() override {
        // www_ is still empty when SetUp stopped early, by a skip or for want of a server, and
        // then there is no site folder to remove.
        if (!www_.empty()) fs::remove_all(fs::u8path(www_));
        key.reset();
        AgentMachine::TearDown();
    }

    std::string base() const { return servers_->nginx(site_); }
    std::string package_base() const { return base() + "/pkg/"; }

    // Replaces a file already served at that path, which lets one test serve several scripts in
    // turn. Binary mode keeps "\r\n" and zip bytes unchanged, and the temporary stream closes at
    // the end of its statement, so the file is complete before install() asks for it.
    void serve(const std::string& path, const std::string& bytes) {
        const fs::path file = fs::u8path(www_) / fs::u8path(path);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The installer requests "/install?win32=true"; the query is no part of the file name.
    void serve_script(const std::string& text) { serve("install", text); }
    // Gives the script the shape the installer accepts: single-quoted values and a download
    // address ending in "/". The lines end in CRLF here and in LF in `release` below, so both
    // endings are covered.
    void serve_release(const std::string& version) {
        serve_script("$ErrorActionPreference = 'Stop'\r\n$downloadUrl = '" + package_base() + "'\r\n$version = '" +
                     version + "'\r\nWrite-Host \"Installing $version\"\r\n");
    }
    void serve_package(const std::vector<ZipItem>& items) {
        const auto zip = delivery_test::stored_zip(items);
        // The installer appends "windows/x64/agent-cli-package.zip" to the script's download
        // address, so this path has to be that address's "pkg/" plus the same suffix.
        serve("pkg/windows/x64/agent-cli-package.zip", std::string(zip.begin(), zip.end()));
    }

    // The script address is this test's site and the registry path is the scratch key, so an
    // install neither leaves the local server nor edits the user's own Path.
    Outcome<std::string> install() {
        return install_cursor_package(events.first, AgentSettings{servers_->fetcher(), "https://claude.example", base(),
                                                                  key->path()});
    }

    // Optional so that it can be created late in SetUp, and replaced by a fresh key between the
    // cases of one test.
    std::optional<agent_test::ScratchKey> key;
    std::string home, versions;

private:
    // Not owned: the servers are shared and outlive the fixture.
    const delivery_test::Servers* servers_ = nullptr;
    std::string site_, www_;
};

TEST_F(CursorPackage, PlacesTheLaunchersUnderBothNamesAndPutsTheirFolderOnThePath) {
    serve_release("2025.01.02-abc");
    serve_package({{"dist-package/cursor-agent.cmd", "@echo cursor\r\n"},
                   {"dist-package/cursor-agent.ps1", "Write-Host cursor\r\n"},
                   {"dist-package/index.js", "console.log(1)\n"},
                   {"dist-package/cursor-agent-lib/", ""},
                   {"dist-package/cursor-agent-lib/a.js", "a\n"}});
    // An earlier version stays; a staging folder an interrupted run left is cleared first.
    fs::create_directories(fs::u8path(join(versions, {"2024.12.01-old"})));
    // dist-package is the package's top folder, unpacked inside versions and then renamed to the
    // version. If leftovers were not cleared first, "stale" would end up in
    // versions/2025.01.02-abc, which is what the loop checks for.
    fs::create_directories(fs::u8path(join(versions, {"dist-package", "stale"})));

    // The second run installs the same version over itself, so the existing version folder and
    // launchers must be replaced without an error.
    for (int run = 0; run < 2; ++run) {
        const auto program = install();
        ASSERT_TRUE(program) << program.message();
        EXPECT_EQ(program.value(), join(home, {"cursor-agent.cmd"}));
        // The count is of launchers, not of zip entries or copies: the .cmd and the .ps1 make 2,
        // although the zip has five entries and home receives four files.
        std::vector<RunEvent> expected = {RunEvent::detail("  cursor-agent 2025.01.02-abc (x64)"), slow_step,
                                          RunEvent::ok("Unpacked 2 files")};
        // The second run finds the folder on the Path: no message about it at all.
        if (run == 0) expected.push_back(RunEvent::ok("Added " + home + " to your PATH"));
        expected.push_back(RunEvent::ok("Cursor installed"));
        // Works for the second run only because sent() takes the messages out of the channel;
        // otherwise the first run's would come back too.
        EXPECT_EQ(sent(), expected) << "run " << run;
        EXPECT_FALSE(fs::exists(fs::u8path(join(versions, {"2025.01.02-abc", "stale"})))) << "run " << run;
    }
    EXPECT_EQ(names_in(home),
              (std::set<std::string>{"versions", "cursor-agent.cmd", "agent.cmd", "cursor-agent.ps1", "agent.ps1"}));
    // The staging folder dist-package must be gone, while the older version is untouched.
    EXPECT_EQ(names_in(versions), (std::set<std::string>{"2024.12.01-old", "2025.01.02-abc"}));
    EXPECT_EQ(delivery_test::read_text(fs::u8path(join(home, {"agent.cmd"}))), "@echo cursor\r\n");
    EXPECT_TRUE(fs::exists(fs::u8path(join(versions, {"2025.01.02-abc", "cursor-agent-lib", "a.js"}))));
    const auto path = key->path_value();
    ASSERT_TRUE(path.has_value());
    // After two runs the value is still home once, with no separator or repeat, stored as UTF-16LE
    // with its terminating null.
    EXPECT_EQ(path->bytes, platform::utf16le_with_nul(home));
}

TEST_F(CursorPackage, OneLauncherIsOneFile) {
    serve_release("1.0");
    serve_package({{"dist-package/cursor-agent.exe", "MZ"}});
    const auto program = install();
    ASSERT_TRUE(program) << program.message();
    // With no .cmd in the package the returned program is the .exe.
    EXPECT_EQ(program.value(), join(home, {"cursor-agent.exe"}));
    const auto events_sent = sent();
    EXPECT_THAT(events_sent, ::testing::Contains(RunEvent::ok("Unpacked 1 file")));
    EXPECT_EQ(names_in(home), (std::set<std::string>{"versions", "cursor-agent.exe", "agent.exe"}));
}

// One failing install: what is served, the reason expected, and the traces it may leave.
struct ReasonCase {
    const char* name;
    std::string script;  // "{pkg}" stands for the package folder's address
    std::vector<ZipItem> package;
    std::string reason;  // an ECMAScript pattern; "{versions}" stands for the versions folder
    // Whether home exists after the failure. Faults in the script are found before anything is
    // written; later ones come after the folder has been made.
    bool reaches_the_disk;
    bool path_added = false;  // the Path is updated before the program is looked for
};

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: find would match at each position and the loop would
// not end.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Makes literal text match itself in a pattern: "3.1)." becomes "3\.1\)\.". Unescaped, the dots
// would match any character and the parenthesis would break the pattern.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

const std::string release = "$downloadUrl = '{pkg}'\n$version = '3.1'\n";
const std::vector<ZipItem> good_package = {{"dist-package/cursor-agent.cmd", "@echo\r\n"}};

TEST_F(CursorPackage, EveryFailureIsOneReason) {
    // A row departs from a good install in one respect. The script rows serve good_package, so
    // their failure can only come from the script, and the package rows use `release`.
    // "../outside.txt" would land in home if it were unpacked from versions, and the "no launcher"
    // row shows that an agent.cmd alone does not count.
    const ReasonCase cases[] = {
        {"script not text", "$downloadUrl = '{pkg}'\n$version = '3.1'\n\xFF\xFE", good_package,
         escaped("Cursor's install script was not text."), false},
        {"double quotes only", "$downloadUrl = \"{pkg}\"\n$version = \"3.1\"\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"plain http", "$downloadUrl = 'http://localhost/pkg/'\n$version = '3.1'\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"no version", "$downloadUrl = '{pkg}'\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"empty version", "$downloadUrl = '{pkg}'\n$version = ''\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"version above the versions folder", "$downloadUrl = '{pkg}'\n$version = '..'\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"version with a separator", "$downloadUrl = '{pkg}'\n$version = '..\\..\\x'\n", good_package,
         escaped("Cursor changed the shape of its install script."), false},
        {"no package there", "$downloadUrl = '{pkg}missing/'\n$version = '3.1'\n", good_package,
         "https://.*/pkg/missing/windows/x64/agent-cli-package\\.zip could not be downloaded: .*404.*", true},
        {"files at the top",
         release,
         {{"cursor-agent.cmd", "@echo\r\n"}},
         escaped("The Cursor package did not unpack as expected."),
         true},
        {"another top folder",
         release,
         {{"package/cursor-agent.cmd", "@echo\r\n"}},
         escaped("The Cursor package did not unpack as expected."),
         true},
        {"top folder named like the version",
         release,
         {{"3.1/cursor-agent.cmd", "@echo\r\n"}},
         escaped("The Cursor package did not unpack as expected."),
         true},
        {"an unsafe entry",
         release,
         {{"dist-package/cursor-agent.cmd", "@echo\r\n"}, {"../outside.txt", "x"}},
         escaped("the archive contains an unsafe path (../outside.txt); refusing to unpack it"),
         true},
        {"no launcher",
         release,
         {{"dist-package/index.js", "1\n"}, {"dist-package/agent.cmd", "@echo\r\n"}},
         escaped("The package unpacked but contained no cursor-agent files (") + "{versions}" + escaped("3.1)."),
         true},
        // Neither .cmd nor .exe was placed, and find_agent finds none anywhere else.
        {"only a PowerShell launcher",
         release,
         {{"dist-package/cursor-agent.ps1", "Write-Host\r\n"}},
         escaped("cursor-agent was unpacked but could not be found afterwards."),
         true,
         true},
    };
    for (const ReasonCase& c : cases) {
        serve_script(replaced(c.script, "{pkg}", package_base()));
        serve_package(c.package);
        const auto program = install();
        ASSERT_FALSE(program) << c.name;
        // "{versions}" is kept outside escaped() in the table, since escaped braces would no
        // longer be found here. The folder is escaped together with its trailing separator,
        // because on Windows that is a backslash and would otherwise be read as part of the
        // pattern.
        EXPECT_THAT(program.message(),
                    Matches(replaced(c.reason, "{versions}", escaped(versions + platform::path_separator()))))
            << c.name;
        EXPECT_EQ(fs::exists(fs::u8path(home)), c.reaches_the_disk) << c.name;
        EXPECT_FALSE(fs::exists(fs::u8path(join(home, {"outside.txt"})))) << c.name;
        EXPECT_EQ(key->path_value().has_value(), c.path_added) << c.name;
        // Destroys the old key along with its Path value and makes an empty one, so an added Path
        // cannot leak into the next row.
        key.emplace();
        sent();
        // The next row's reaches_the_disk check needs home to be absent at the start. Removing a
        // folder that was never made is no error.
        fs::remove_all(fs::u8path(home));
    }
}

TEST_F(CursorPackage, AnUnreachableScriptIsTheFetchsReason) {
    // Nothing has been served, so the site folder is empty and the request for the script gets a
    // 404. No message may precede that fetch, hence the empty list below.
    const auto program = install();
    ASSERT_FALSE(program);
    EXPECT_THAT(program.message(), Matches(escaped(base()) + "/install\\?win32=true could not be downloaded: .*404.*"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CursorPackage, ALauncherThatCannotBeReplacedStopsTheCopies) {
    serve_release("3.1");
    serve_package({{"dist-package/cursor-agent.cmd", "@echo\r\n"}});
    // Where the copy must go, a folder of that name is in the way.
    fs::create_directories(fs::u8path(join(home, {"cursor-agent.cmd", "in-use"})));
    const auto program = install();
    ASSERT_FALSE(program);
    // The system's wording and number differ between platforms, so the pattern leaves both open.
    EXPECT_THAT(program.message(), Matches(escaped("could not copy cursor-agent.cmd: ") + ".* \\(os error [0-9]+\\)"));
    // The copy under the second name must not be attempted once the first has failed.
    EXPECT_FALSE(fs::exists(fs::u8path(join(home, {"agent.cmd"}))));
}

}  // namespace
