// The plugin rows as create_app builds them from this machine's own folders.

#include "installed_parts.h"
#include "window/start_up_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/imgui_harness.h"
#include "support/user_sandbox.h"

namespace {

struct MachineCase {
    const char* name;
    std::vector<std::string> blender_versions;
    // Created as subfolders of Adobe inside the sandbox's Program Files. The two lists are the
    // input; the fields after them are the expected rows.
    std::vector<std::string> adobe_folders;
    bool after_effects;
    std::string blender_detail;
};

class PluginRows : public testing::TestWithParam<MachineCase> {};

TEST_P(PluginRows, ShowWhatTheFoldersHold) {
    // A machine that cannot give the test a sandbox skips it with the reason rather than failing.
    if (const auto why = UserSandbox::unavailable()) GTEST_SKIP() << *why;
    const MachineCase& c = GetParam();
    UserSandbox sandbox;
    for (const std::string& version : c.blender_versions) {
        std::filesystem::create_directories(
            std::filesystem::u8path(platform::join_path(sandbox.blender_versions_folder(), version)));
    }
    for (const std::string& folder : c.adobe_folders) {
        std::filesystem::create_directories(std::filesystem::u8path(
            platform::join_path(platform::join_path(sandbox.program_files(), "Adobe"), folder)));
    }

    // Declared before the harness because the harness's callback assigns to it. The folders
    // already exist by then, since discovery starts inside that callback.
    SetupApp app;
    ImGuiHarness harness({700, 680},
                         [&] { app = create_app(start_discovery(machine_discovery()), WindowServices{}, {}); });

    // Has to stop the test on failure, as the next lines index both rows.
    ASSERT_EQ(app.plugins.size(), 2u);
    const ChoiceRow& after_effects = app.plugins[0];
    const ChoiceRow& blender = app.plugins[1];
    EXPECT_EQ(after_effects.found, c.after_effects);
    // A row starts ticked exactly when its program was found, so one expected value serves both
    // checks.
    EXPECT_EQ(after_effects.ticked, c.after_effects);
    EXPECT_EQ(after_effects.detail, "");
    const bool any_blender = !c.blender_versions.empty();
    EXPECT_EQ(blender.found, any_blender);
    EXPECT_EQ(blender.ticked, any_blender);
    EXPECT_EQ(blender.detail, c.blender_detail);
}

// Photoshop alone must not count as After Effects, and the lower-case folder shows that the name
// match is case-sensitive. The Blender detail counts version folders: one gives "1 version", two
// give "2 versions".
INSTANTIATE_TEST_SUITE_P(
    Machines, PluginRows,
    testing::Values(MachineCase{"Empty", {}, {}, false, ""},
                    MachineCase{"OneBlender", {"4.2"}, {"Adobe Photoshop 2024"}, false, "1 version"},
                    MachineCase{"Both", {"3.6", "4.2"}, {"Adobe After Effects 2024"}, true, "2 versions"},
                    MachineCase{"WrongCase", {"3.6", "4.1", "4.2"}, {"adobe after effects 2024"}, false, "3 versions"}),
    [](const testing::TestParamInfo<MachineCase>& param) { return std::string(param.param.name); });

}  // namespace
