// The agent rows: create_app's three look-ups, which run at the same time, and
// what they find on this machine.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/imgui_harness.h"
#include "support/user_sandbox.h"
#include "window/app_state.h"
#include "window/machine_discovery.h"

namespace {

// Each look-up waits until all three have started: one after another, the first
// would wait in vain and report nothing found.
TEST(CreateApp, LooksTheThreeAgentsUpAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable arrived;
    int started = 0;
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [&](AgentChoice agent) {
        std::unique_lock lock(mutex);
        ++started;
        arrived.notify_all();
        const bool together = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return started == 3; });
        return together && agent != AgentChoice::Codex;
    };
    SetupApp app;
    ImGuiHarness harness({700, 680}, [&] { app = create_app(discovery, WindowServices{}, {}); });
    ASSERT_EQ(app.agents.size(), 3u);
    EXPECT_TRUE(app.agents[0].found);
    EXPECT_FALSE(app.agents[1].found);
    EXPECT_TRUE(app.agents[2].found);
}

// Codex installed by npm into the roaming folder, not on the search path: only its row is found.
TEST(AgentRows, ShowWhatAgentDiscoveryFinds) {
    if (const auto why = UserSandbox::unavailable()) GTEST_SKIP() << *why;
    UserSandbox sandbox;
    test_scratch::Folder empty;
    test_scratch::EnvOverride path("PATH", empty.path());
    test_scratch::EnvOverride home("HOME", empty.path());  // the stand-in's profile, with no .local\bin
    const std::string npm = platform::join_path(sandbox.roaming(), "npm");
    std::filesystem::create_directories(std::filesystem::u8path(npm));
    std::ofstream(std::filesystem::u8path(platform::join_path(npm, "codex.cmd"))) << "@echo codex\r\n";

    SetupApp app;
    ImGuiHarness harness({700, 680}, [&] { app = create_app(machine_discovery(), WindowServices{}, {}); });
    std::filesystem::remove_all(std::filesystem::u8path(npm));
    ASSERT_EQ(app.agents.size(), 3u);
    EXPECT_FALSE(app.agents[0].found);
    EXPECT_TRUE(app.agents[1].found);
    EXPECT_FALSE(app.agents[2].found);
}

}  // namespace
