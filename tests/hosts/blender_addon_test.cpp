// The Blender add-on, put into every version from one verified download.

#include "hosts/blender_addon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using delivery_test::Matches;
using host_test::files_under;
using host_test::PhaseRun;
using host_test::write_file;
using host_test::ZipItem;

// The exact hand-work lines a successful install must return. The tests compare the whole vector,
// so wording and order both count, and a failed install must return none of them.
const std::vector<std::string> blender_steps = {
    "Blender: open it, then Edit > Preferences > Add-ons, search \"Quarn\" and tick it",
    "Blender: in the 3D viewport press N and choose the Quarn tab",
};
// A sound package: an entry for the top folder itself, with no content, then two files inside it.
// The top folder's name is what the installer looks for after unpacking; the BadPackage cases
// below vary exactly that.
const std::vector<ZipItem> addon = {
    {"quarn_blender/", ""},
    {"quarn_blender/__init__.py", "bl_info = {\"name\": \"Quarn\"}\n"},
    {"quarn_blender/panel.py", "# the N-panel\n"},
};
// The same package as files_under reports it once installed. Paths are relative to quarn_blender,
// so the top folder's name is gone, and the folder entry has no counterpart because files_under
// lists regular files only.
const std::map<std::string, std::string> addon_files = {
    {"__init__.py", "bl_info = {\"name\": \"Quarn\"}\n"},
    {"panel.py", "# the N-panel\n"},
};

// Puts a backslash before every character that means something in a regular expression, so that a
// real path can stand literally inside a pattern: "4.1" becomes "4\.1". Without it the dots would
// match any character, and the backslashes of a Windows path would be read as escapes.
std::string regex_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

class BlenderAddon : public host_test::PhaseTest {
protected:
    // Creates the version's folder, parents included, and returns its path. The folder's existence
    // alone makes it a version to the installer, so a test calls this before install() for each
    // version it wants served.
    std::string version(std::string_view name) const {
        const std::string folder = platform::join_path(sandbox->blender_versions_folder(), name);
        fs::create_directories(fs::u8path(folder));
        return folder;
    }
    // Builds the path only and creates nothing. A version made by version() has no scripts folder
    // yet, so an install into it also shows that the missing levels get created.
    static std::string addons(const std::string& version) {
        return platform::join_path(platform::join_path(version, "scripts"), "addons");
    }
    static std::string quarn_blender(const std::string& version) {
        return platform::join_path(addons(version), "quarn_blender");
    }

    // Runs the installer to its end and returns its result with the messages it sent. The manifest
    // is read when this is called, so the shelf.put() of a test has to come first.
    PhaseRun install() {
        return host_test::run_phase(
            [&](const EventSender& events) { return install_blender_addon(events, shelf.manifest(), shelf.server()); });
    }
    // The message expected for the download. The "1.0" is the version PackageShelf::put writes
    // into each manifest entry, and the address is known only after a put for Blender; before that
    // the lookup throws.
    RunEvent detail() const { return RunEvent::detail("  1.0 " + shelf.address(PluginTarget::Blender)); }
};

TEST_F(BlenderAddon, GoesIntoEveryVersionFromOneDownloadBesideTheOtherAddons) {
    const std::string v42 = version("4.2");
    const std::string v36 = version("3.6");
    // Gives 4.2 an add-ons folder with a neighbour in it while 3.6 has none, so one run covers
    // both an existing and a missing folder.
    write_file(platform::join_path(platform::join_path(addons(v42), "node_wrangler"), "__init__.py"), "theirs\n");
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    EXPECT_EQ(run.result.manual_steps, blender_steps);
    // 4.2 was created first, yet 3.6 is reported first: the versions are served in the order of
    // their sorted names, not of their creation.
    EXPECT_EQ(run.events, (std::vector<RunEvent>{RunEvent::step("Installing the Blender add-on"), detail(),
                                                 RunEvent::ok("Blender 3.6"), RunEvent::ok("Blender 4.2")}));
    EXPECT_EQ(files_under(quarn_blender(v36)), addon_files);
    EXPECT_EQ(files_under(quarn_blender(v42)), addon_files);
    EXPECT_EQ(files_under(platform::join_path(addons(v42), "node_wrangler")),
              (std::map<std::string, std::string>{{"__init__.py", "theirs\n"}}))
        << "another add-on is never touched";
    // The server logs a request shortly after answering it, so this waits for the first line to
    // appear and then requires the count to be exactly one for two versions.
    EXPECT_EQ(shelf.requests(PluginTarget::Blender, 1), 1) << "one download serves every version";
}

// One version's failure is a warning, not the end of the run. The result still counts as a
// success, with its manual steps, as long as another version got the add-on.
TEST_F(BlenderAddon, AVersionThatCannotTakeItWarnsAndTheNextStillGetsIt) {
    const std::string v41 = version("4.1");
    const std::string v42 = version("4.2");
    // A regular file under the name scripts makes it impossible to create scripts/addons below it.
    // This brings about a real system error without relying on permissions.
    write_file(platform::join_path(v41, "scripts"), "a file where the scripts folder belongs");
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    EXPECT_EQ(run.result.manual_steps, blender_steps);
    // Has to stop the test on a mismatch, because the lines below index into the events.
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(run.events[0], RunEvent::step("Installing the Blender add-on"));
    EXPECT_EQ(run.events[1], detail());
    EXPECT_EQ(run.events[2].kind, RunEvent::Kind::Warn);
    // The system's own wording and error number differ between platforms, so only the shape is
    // checked after the folder's literal path.
    EXPECT_THAT(run.events[2].text, Matches(regex_escaped(addons(v41)) + ": .+ \\(os error \\d+\\)"));
    EXPECT_EQ(run.events[3], RunEvent::ok("Blender 4.2"));
    EXPECT_EQ(files_under(quarn_blender(v42)), addon_files);
}

// A package that downloads and verifies but must not count as installed. The name becomes the last
// part of the test's name, where GoogleTest accepts no spaces or dashes.
struct BadPackage {
    const char* name;
    std::vector<ZipItem> items;
    std::string warning;  // with {} for the add-ons folder
};

class BlenderBadPackage : public BlenderAddon, public testing::WithParamInterface<BadPackage> {};

TEST_P(BlenderBadPackage, WarnsForEveryVersionAndFailsWritingNothingOutside) {
    // Listed in sorted order, because the expected warnings are built from this list and compared
    // in sequence.
    const std::vector<std::string> versions = {version("3.6"), version("4.2")};
    shelf.put(PluginTarget::Blender, GetParam().items);

    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_EQ(run.result.failure, "Could not install into any Blender version.");
    EXPECT_TRUE(run.result.manual_steps.empty());
    std::vector<RunEvent> expected = {RunEvent::step("Installing the Blender add-on"), detail()};
    for (const std::string& v : versions) {
        std::string warning = GetParam().warning;
        // The 2 is the length of "{}". Every warning has to contain that marker: without it find
        // returns npos and replace throws. For 3.6 the first case becomes "Unpacked into", that
        // version's add-ons folder, "but found no add-on there".
        warning.replace(warning.find("{}"), 2, addons(v));
        expected.push_back(RunEvent::warn(warning));
    }
    EXPECT_EQ(run.events, expected);
    // An empty listing passes too, as when the archive is refused outright. Files under quarn/ are
    // allowed since the first case does unpack them, but quarn_blender/ does not fit the pattern,
    // so the harmless second entry of the unsafe archive must not be written either. An escape by
    // two levels from the add-ons folder, or from a folder directly in it, still ends below the
    // versions folder and would be listed here.
    for (const auto& [path, content] : files_under(sandbox->blender_versions_folder())) {
        EXPECT_THAT(path, Matches("[0-9.]+/scripts/addons/quarn/.*")) << "written outside the add-ons: " << path;
    }
}

// The first archive unpacks without trouble but holds a different top folder. The second pairs a
// climbing path with a usable add-on entry, so that one bad entry must cause the whole archive to
// be refused.
INSTANTIATE_TEST_SUITE_P(
    Packages, BlenderBadPackage,
    testing::Values(BadPackage{"AnotherTopFolder",
                               {{"quarn/__init__.py", "bl_info = {}\n"}},
                               "Unpacked into {} but found no add-on there"},
                    BadPackage{"UnsafeEntry",
                               {{"../../escaped.txt", "out"}, {"quarn_blender/__init__.py", "x"}},
                               "{}: the archive contains an unsafe path (../../escaped.txt); refusing to unpack it"}),
    [](const testing::TestParamInfo<BadPackage>& param) { return std::string(param.param.name); });

// Everything in the add-ons folders, folders included: an update that fails must
// leave them exactly so.
std::map<std::string, std::string> addons_tree(const std::string& versions_folder) {
    // Starts with the files and their content, then adds the folders. An empty staging folder left
    // behind would be missing from files_under alone, and the comparison would not notice it.
    std::map<std::string, std::string> tree = files_under(versions_folder);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(versions_folder), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory()) continue;
        // Generic form uses '/' on every platform. Copying through iterators on the next line
        // works whether the library returns a string of char or of char8_t.
        const auto relative = it->path().lexically_relative(fs::u8path(versions_folder)).generic_u8string();
        tree[std::string(relative.begin(), relative.end())];  // a folder, by its name alone
    }
    return tree;
}

// A package that fails only after part of it has been unpacked. Unlike BadPackage, the warning is
// a pattern, since one of the cases ends in a system error whose text varies.
struct BrokenUpdate {
    const char* name;
    std::vector<ZipItem> items;
    std::string warning;  // after "{add-ons folder}: ", a regular expression
};

class BlenderBrokenUpdate : public BlenderAddon, public testing::WithParamInterface<BrokenUpdate> {};

TEST_P(BlenderBrokenUpdate, LeavesTheOldAddonInEveryVersionAsItWas) {
    const std::vector<std::string> versions = {version("3.6"), version("4.2")};
    for (const std::string& v : versions) {
        // The old add-on differs from the package in one file and has another the package lacks.
        // Overwriting in place, or clearing the folder before unpacking succeeds, would therefore
        // show in the comparison.
        write_file(platform::join_path(quarn_blender(v), "__init__.py"), "bl_info = {\"name\": \"Quarn 0.9\"}\n");
        write_file(platform::join_path(quarn_blender(v), "only_in_0_9.py"), "# old\n");
    }
    write_file(platform::join_path(platform::join_path(addons(versions[1]), "node_wrangler"), "__init__.py"),
               "theirs\n");
    // Taken after the last old file is written and before the install, so any difference
    // afterwards comes from the installer.
    const auto before = addons_tree(sandbox->blender_versions_folder());
    shelf.put(PluginTarget::Blender, GetParam().items);  // the manifest's digest is that of these very bytes

    const PhaseRun run = install();

    EXPECT_EQ(run.result.failure, "Could not install into any Blender version.");
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(run.events[0], RunEvent::step("Installing the Blender add-on"));
    EXPECT_EQ(run.events[1], detail());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(run.events[2 + i].kind, RunEvent::Kind::Warn);
        // The folder is escaped but the case's warning is not, because that part is meant as a
        // pattern. Event 2 belongs to 3.6 and event 3 to 4.2, following the two heading messages.
        EXPECT_THAT(run.events[2 + i].text, Matches(regex_escaped(addons(versions[i])) + ": " + GetParam().warning));
    }
    EXPECT_EQ(addons_tree(sandbox->blender_versions_folder()), before) << "old add-ons, siblings, nothing staged";
}

// In the first case the third entry carries the checksum of other content, so the damage shows
// after two good entries. The shelf's digest covers the damaged bytes, so the download itself
// still passes. In the second case ui is written as a file and then needed as a folder, which
// fails in the file system instead of in the archive.
INSTANTIATE_TEST_SUITE_P(
    Packages, BlenderBrokenUpdate,
    testing::Values(BrokenUpdate{"DamagedThirdEntry",
                                 {{"quarn_blender/", ""},
                                  {"quarn_blender/__init__.py", "bl_info = {}\n"},
                                  {"quarn_blender/panel.py", "# the N-panel\n", false, delivery_test::crc32("other")}},
                                 "CRC error"},
                    BrokenUpdate{"WriteFailsMidWay",
                                 {{"quarn_blender/__init__.py", "bl_info = {}\n"},
                                  {"quarn_blender/ui", "a file where a folder must go"},
                                  {"quarn_blender/ui/panel.py", "# the N-panel\n"}},
                                 ".+ \\(os error \\d+\\)"}),
    [](const testing::TestParamInfo<BrokenUpdate>& param) { return std::string(param.param.name); });

TEST_F(BlenderAddon, AnAddonHeldInPlaceStaysAsItWasAndTheNextVersionStillGetsIt) {
    const std::string v36 = version("3.6");
    const std::string v42 = version("4.2");
    write_file(platform::join_path(quarn_blender(v36), "__init__.py"), "bl_info = {\"name\": \"Quarn 0.9\"}\n");
    // Must stay in force throughout install(), so that replacing the old folder fails for 3.6
    // alone.
    test_scratch::FolderHeldInPlace held(quarn_blender(v36), "panel.log");
    if (!held.held()) GTEST_SKIP() << "nothing here can keep a folder from being renamed";
    // Taken once the hold is in place, so whatever the hold itself puts into the folder belongs to
    // both sides of the comparison.
    const auto before = files_under(addons(v36));
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    // Windows waits the hold out first, and says so once it has waited a second; the
    // stand-in tries once.
    const std::size_t waited = test_scratch::is_windows() ? 1 : 0;
    ASSERT_EQ(run.events.size(), 4u + waited);
    if (waited != 0) {
        EXPECT_EQ(run.events[2], RunEvent::detail("  Waiting for " + quarn_blender(v36) +
                                                  ": another program has it open (a virus scanner or the search "
                                                  "indexer, most likely)."));
    }
    // The optional waiting message moves everything after it by one: on Windows the warning is
    // event 3 and the success event 4, elsewhere they are 2 and 3.
    EXPECT_EQ(run.events[2 + waited].kind, RunEvent::Kind::Warn);
    EXPECT_THAT(run.events[2 + waited].text,
                Matches(regex_escaped(addons(v36) + ": could not replace " + quarn_blender(v36)) +
                        ": .+ \\(os error \\d+\\)"));
    EXPECT_EQ(run.events[3 + waited], RunEvent::ok("Blender 4.2"));
    EXPECT_EQ(files_under(addons(v36)), before);
    EXPECT_EQ(files_under(quarn_blender(v42)), addon_files);
    held.release();
    // Looks at the names of all entries, since an empty staging folder would not appear in
    // files_under. Only the old add-on may remain.
    EXPECT_EQ(host_test::names_in(addons(v36)), std::set<std::string>{"quarn_blender"}) << "nothing staged beside";
}

TEST_F(BlenderAddon, ALeftoverStagingFolderFromAnEarlierRunIsRemoved) {
    const std::string v = version("4.2");
    // This has to be the very name the installer stages under; any other name would be just a
    // neighbour it leaves alone. The stale.py inside would reach the installed add-on if the new
    // package were unpacked over the leftover.
    const std::string leftover = platform::join_path(addons(v), ".quarn_blender.quarn-setup-staging");
    write_file(platform::join_path(platform::join_path(leftover, "quarn_blender"), "__init__.py"), "half\n");
    write_file(platform::join_path(platform::join_path(leftover, "quarn_blender"), "stale.py"), "stale\n");
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    // Lists folders as well, with empty content, so even an emptied staging folder would break the
    // equality.
    EXPECT_EQ(addons_tree(addons(v)),
              (std::map<std::string, std::string>{{"quarn_blender", ""},
                                                  {"quarn_blender/__init__.py", addon_files.at("__init__.py")},
                                                  {"quarn_blender/panel.py", addon_files.at("panel.py")}}));
}

TEST_F(BlenderAddon, WithoutAVersionFolderFailsAfterItsHeadingWithoutDownloading) {
    fs::create_directories(fs::u8path(sandbox->blender_versions_folder()));
    // The versions folder exists and holds an entry with a plausible name, so the failure comes
    // from the entry being a file.
    write_file(platform::join_path(sandbox->blender_versions_folder(), "4.2"), "a file is no version");
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_EQ(
        run.result.failure,
        "No Blender configuration folder found. Start Blender once so it creates one, then run this setup again.");
    // The heading goes out before the search for versions, and nothing follows it. The reason
    // travels in the result, not as a message.
    EXPECT_EQ(run.events, std::vector<RunEvent>{RunEvent::step("Installing the Blender add-on")});
    EXPECT_EQ(shelf.requests(PluginTarget::Blender), 0);
}

TEST_F(BlenderAddon, ASecondRunLeavesWhatOneRunLeaves) {
    const std::string v = version("4.2");
    shelf.put(PluginTarget::Blender, addon);
    ASSERT_TRUE(install().result.succeeded);
    const auto once = files_under(addons(v));
    // Added after the snapshot. The second run must bring back the first state exactly, which
    // holds only if the folder is replaced and not merged.
    write_file(platform::join_path(quarn_blender(v), "stale.py"), "from an older add-on\n");

    const PhaseRun again = install();

    ASSERT_TRUE(again.result.succeeded) << again.result.failure;
    EXPECT_EQ(files_under(addons(v)), once);
}

TEST_F(BlenderAddon, ALinkedAddonFolderIsReplacedAndWhatItLinkedToKeepsItsFiles) {
    const std::string v = version("4.2");
    const std::string work = platform::join_path(sandbox->roaming(), "my-quarn-checkout");
    write_file(platform::join_path(work, "__init__.py"), "# work in progress\n");
    // Creating a link does not create the folders above it, so the add-ons folder has to be there
    // first.
    fs::create_directories(fs::u8path(addons(v)));
    std::error_code error;
    fs::create_directory_symlink(fs::u8path(work), fs::u8path(quarn_blender(v)), error);
    if (error) GTEST_SKIP() << "this system creates no symbolic links (Wine)";
    shelf.put(PluginTarget::Blender, addon);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    // Examines the entry itself without following it. Together with the check of the work folder
    // below, this shows that the link was removed and that nothing was written or deleted through
    // it.
    EXPECT_FALSE(fs::is_symlink(fs::u8path(quarn_blender(v))));
    EXPECT_EQ(files_under(quarn_blender(v)), addon_files);
    EXPECT_EQ(files_under(work), (std::map<std::string, std::string>{{"__init__.py", "# work in progress\n"}}));
    EXPECT_EQ(host_test::names_in(addons(v)), std::set<std::string>{"quarn_blender"}) << "nothing staged beside";
}

TEST_F(BlenderAddon, IsRefusedWhileBlenderRuns) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "a running process is checked on the Linux lane; Wine's tasklist prints nothing";
    }
    // With a version and a package in place, the running program is the only thing left that can
    // make the install fail.
    version("4.2");
    shelf.put(PluginTarget::Blender, addon);
    host_test::RunningProgram blender("blender.exe");
    ASSERT_TRUE(blender.started());

    const PhaseRun run = install();

    EXPECT_EQ(run.result.failure, "Blender is open. Close it and run this setup again.");
    // The running program is checked before anything is announced, unlike a missing version, which
    // is found after the heading.
    EXPECT_TRUE(run.events.empty()) << "no heading";
    EXPECT_EQ(shelf.requests(PluginTarget::Blender), 0);
}

}  // namespace
