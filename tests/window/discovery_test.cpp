// Start-up discovery: every look-up at once, before the window asks, and what the
// agent rows find on this machine.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "installed_parts.h"
#include "platform/platform.h"
#include "support/imgui_harness.h"
#include "support/user_sandbox.h"
#include "window/app_state.h"
#include "window/start_up_discovery.h"

namespace {

// Every look-up waits until all five have started: one after another, the first
// would wait in vain and report nothing found. The test waits for all five before
// it calls create_app, so none of them waits for the window either.
TEST(StartDiscovery, RunsEveryLookUpAtOnceBeforeTheWindowAsks) {
    std::mutex mutex;
    std::condition_variable arrived;
    int started = 0;
    auto all_started = [&] {
        std::unique_lock lock(mutex);
        ++started;
        arrived.notify_all();
        return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return started == 5; });
    };
    Discovery discovery;
    discovery.find_blender_versions = [&] {
        return all_started() ? std::vector<std::string>{"4.1", "4.2"} : std::vector<std::string>{};
    };
    discovery.find_after_effects = [&] { return all_started(); };
    discovery.agent_found = [&](AgentChoice agent) { return all_started() && agent != AgentChoice::Codex; };

    DiscoveryAnswers answers = start_discovery(discovery);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return started == 5; }))
            << started << " of 5 look-ups started before create_app";
    }
    SetupApp app;
    ImGuiHarness harness({700, 680}, [&] { app = create_app(std::move(answers), WindowServices{}, {}); });
    ASSERT_EQ(app.plugins.size(), 2u);
    EXPECT_TRUE(app.plugins[0].found);
    EXPECT_EQ(app.plugins[1].detail, "2 versions");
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
    ImGuiHarness harness({700, 680},
                         [&] { app = create_app(start_discovery(machine_discovery()), WindowServices{}, {}); });
    std::filesystem::remove_all(std::filesystem::u8path(npm));
    ASSERT_EQ(app.agents.size(), 3u);
    EXPECT_FALSE(app.agents[0].found);
    EXPECT_TRUE(app.agents[1].found);
    EXPECT_FALSE(app.agents[2].found);
}

}  // namespace
