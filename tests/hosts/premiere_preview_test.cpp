// The Premiere Pro preview, unpacked for the UXP Developer Tool.

#include "hosts/premiere_preview.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"

namespace {

using host_test::files_under;
using host_test::PhaseRun;

// Fixture for the preview tests: each test puts a package on the shelf, runs the install and
// compares the events and the result with what lies in the preview folder.
class PremierePreview : public host_test::PhaseTest {
protected:
    void SetUp() override {
        PhaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the sandbox is used.
        if (IsSkipped() || HasFatalFailure()) return;
        folder = platform::join_path(platform::join_path(sandbox->local(), "Quarn"), "premiere-plugin");
    }

    // Asks the shelf for its manifest on every call, so a test can put a second package and
    // install again as an update.
    PhaseRun install() {
        return host_test::run_phase([&](const EventSender& events) {
            return install_premiere_preview(events, shelf.manifest(), shelf.server());
        });
    }
    // The two events that open every run here. A failing run sends nothing after them, because its
    // reason travels in the result and not as an event.
    std::vector<RunEvent> opening() const {
        return {RunEvent::step("Unpacking the Premiere Pro preview"),
                RunEvent::detail("  1.0 " + shelf.address(PluginTarget::PremierePro))};
    }

    std::string folder;  // the preview folder
};

TEST_F(PremierePreview, UnpacksAndNamesTheManifestToLoadInFourSteps) {
    shelf.put(PluginTarget::PremierePro, {{"manifest.json", "{\"id\": \"quarn\"}\n"}, {"index.js", "// panel\n"}});

    // The package has its manifest.json at the top level, which is where the third manual step
    // sends the user.
    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    std::vector<RunEvent> expected = opening();
    expected.push_back(RunEvent::ok("Unpacked to " + folder));
    expected.push_back(RunEvent::detail(
        "  Premiere's plugins load through the UXP Developer Tool, so this one needs four manual steps."));
    EXPECT_EQ(run.events, expected);
    EXPECT_EQ(run.result.manual_steps,
              (std::vector<std::string>{
                  "Premiere Pro: Preferences > Plugins, turn on Developer Mode",
                  "Premiere Pro: install Adobe UXP Developer Tool from Creative Cloud, open it and turn on Developer "
                  "Mode",
                  "Premiere Pro: in UXP Developer Tool choose Add Plugin, pick " + folder +
                      "\\manifest.json, then Load",
                  "Premiere Pro: open Quarn from the Plugins menu",
              }));
    // Exactly the package's two files, so nothing from the download or the unpacking is left among
    // them.
    EXPECT_EQ(files_under(folder).size(), 2u);
}

TEST_F(PremierePreview, AnExtraTopFolderFailsWithoutManualSteps) {
    shelf.put(PluginTarget::PremierePro, {{"quarn/manifest.json", "{}\n"}});

    // The package unpacks to quarn/manifest.json inside the preview folder, so there is no
    // manifest.json directly in the folder and the install counts as failed.
    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_EQ(run.result.failure, "The preview did not unpack into " + folder + ".");
    EXPECT_TRUE(run.result.manual_steps.empty());
    EXPECT_EQ(run.events, opening());
}

TEST_F(PremierePreview, AnUpdateThatFailsLeavesTheOldPreviewAsItWas) {
    shelf.put(PluginTarget::PremierePro, {{"manifest.json", "{\"version\": \"0.9\"}\n"}, {"old.js", "// 0.9\n"}});
    ASSERT_TRUE(install().result.succeeded);
    // Taken after the first install succeeded, to be compared with the folder once the update has
    // failed.
    const auto installed = files_under(folder);
    // Its third entry fails its CRC-32; the manifest's digest is that of these very bytes.
    shelf.put(PluginTarget::PremierePro, {{"manifest.json", "{\"version\": \"1.0\"}\n"},
                                          {"index.js", "// panel\n"},
                                          {"ui.js", "// ui\n", false, delivery_test::crc32("other")}});

    const PhaseRun run = install();

    // The digest matches the damaged package, so the failure shows up only when the entry's own
    // checksum is compared during unpacking.
    EXPECT_EQ(run.result.failure, "CRC error");
    EXPECT_EQ(run.events, opening());
    // The first two entries of the update are sound, yet neither may show in the folder: an update
    // replaces the old preview as a whole or not at all.
    EXPECT_EQ(files_under(folder), installed);
    EXPECT_EQ(host_test::names_in(platform::join_path(sandbox->local(), "Quarn")),
              std::set<std::string>{"premiere-plugin"})
        << "nothing staged beside it";
}

}  // namespace
