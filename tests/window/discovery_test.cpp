// create_app's look-ups of the three agents, which run at the same time.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "support/imgui_harness.h"
#include "window/app_state.h"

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

}  // namespace
