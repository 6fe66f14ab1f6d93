// create_app's rows, and taking in the run's messages.

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/imgui_harness.h"
#include "window/install_launch.h"
#include "window/progress_view.h"
#include "window/start_up_discovery.h"
#include "window/window_fixture.h"

namespace {

// Fixed-size members only: GCC 12 at -O3 misreads copies of a vector member in the
// cases below as uninitialised (-Wmaybe-uninitialized).
struct Machine {
    // Only the number of versions matters to the row, so discovery_of repeats one version string
    // this many times.
    std::size_t blender_versions = 0;
    bool after_effects = false;
    std::array<bool, 3> agents{};  // Claude Code, Codex, Cursor installed
};

// The lambdas capture the machine by value, so each look-up has its own copy and does not depend
// on how long the caller's machine lives or on which thread it runs.
Discovery discovery_of(const Machine& machine) {
    Discovery discovery;
    discovery.find_blender_versions = [machine] { return std::vector<std::string>(machine.blender_versions, "4.2"); };
    discovery.find_after_effects = [machine] { return machine.after_effects; };
    // The enum's value is the index, so the array must keep the order of AgentChoice. at() throws
    // on a value beyond the three, where [] would read past the array.
    discovery.agent_found = [machine](AgentChoice agent) { return machine.agents.at(static_cast<std::size_t>(agent)); };
    return discovery;
}

// The machine to discover, followed by what its rows should show. Ticks have no field here because
// plugins are ticked exactly when found and agents start unticked.
struct RowsCase {
    Machine machine;
    std::string blender_detail;
    bool blender_found;
    bool after_effects_found;
    std::array<bool, 3> agents_found;
};

class CreateApp : public testing::TestWithParam<RowsCase> {};

TEST_P(CreateApp, BuildsTheRowsFromWhatDiscoveryFound) {
    const RowsCase& c = GetParam();
    SetupApp app;
    // app is declared before the harness, so the callback has an object to assign to and that
    // object outlives the harness.
    ImGuiHarness harness({700, 680},
                         [&] { app = create_app(start_discovery(discovery_of(c.machine)), WindowServices{}, {}); });

    // The size checks are fatal because the lines after them index into the rows.
    ASSERT_EQ(app.plugins.size(), 2u);
    EXPECT_EQ(app.plugins[0].kind, 0);
    EXPECT_EQ(app.plugins[1].kind, 1);
    EXPECT_EQ(app.plugins[0].found, c.after_effects_found);
    EXPECT_EQ(app.plugins[0].ticked, c.after_effects_found);
    // After Effects never shows a detail, even when it is found; the version count belongs to
    // Blender's row.
    EXPECT_EQ(app.plugins[0].detail, "");
    EXPECT_STREQ(app.plugins[0].description, "Motion design panel, under Window > Extensions");
    EXPECT_EQ(app.plugins[1].found, c.blender_found);
    EXPECT_EQ(app.plugins[1].ticked, c.blender_found);
    EXPECT_EQ(app.plugins[1].detail, c.blender_detail);
    EXPECT_STREQ(app.plugins[1].description, "3D add-on, in the viewport N-panel");

    ASSERT_EQ(app.agents.size(), 3u);
    const char* descriptions[] = {"Anthropic. Installed and signed in for you",
                                  "OpenAI. Installed with npm, so it needs Node", "Uses your Cursor subscription"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app.agents[i].kind, i);
        EXPECT_EQ(app.agents[i].found, c.agents_found[i]);
        EXPECT_FALSE(app.agents[i].ticked) << "no agent starts ticked";
        EXPECT_STREQ(app.agents[i].description, descriptions[i]);
    }
    EXPECT_FALSE(app.running);
    EXPECT_FALSE(app.finished);
    EXPECT_FALSE(app.events.has_value());
    EXPECT_EQ(app.problems, 0u);
}

// The Blender counts cover each form of the detail: 0 gives an empty text, 1 the singular "1
// version", and 2 and 3 the plural.
INSTANTIATE_TEST_SUITE_P(
    Machines, CreateApp,
    testing::Values(RowsCase{{}, "", false, false, {false, false, false}},
                    RowsCase{{1, false, {}}, "1 version", true, false, {false, false, false}},
                    RowsCase{{3, true, {false, true, false}}, "3 versions", true, true, {false, true, false}},
                    RowsCase{{2, true, {true, false, true}}, "2 versions", true, true, {true, false, true}}));

// Starts a run through start_install, then plays the worker by sending on sender. The tests call
// drain_events themselves, outside a frame, so they see exactly what one call takes in.
class Draining : public WindowTest {
protected:
    void start() {
        // Gives the install something to do by ticking Blender, which is row 1.
        app.plugins[1].ticked = true;
        frame([&] { start_install(app); });
        // A fatal assertion in a helper leaves only the helper, so the calling test still runs on
        // after a failure here.
        ASSERT_TRUE(sender.has_value());
    }
};

TEST_F(Draining, TakesEveryWaitingMessageInOrderInOneFrame) {
    start();
    sender->send(RunEvent::step("Reading the download manifest"));
    sender->send(RunEvent::fail("one"));
    sender->send(RunEvent::warn("careful"));
    sender->send(RunEvent::detail("  1.0 https://example.test/a.zip"));

    drain_events(app);

    ASSERT_EQ(app.log.size(), 4u);
    EXPECT_EQ(app.log[0].text, "Reading the download manifest");
    EXPECT_EQ(app.log[1].kind, RunEvent::Kind::Fail);
    EXPECT_EQ(app.log[3].text, "  1.0 https://example.test/a.zip");
    EXPECT_EQ(app.problems, 1u) << "a Fail counts once, a Warn not at all";
    EXPECT_FALSE(app.finished);
}

TEST_F(Draining, FinishedReplacesTheStepsAndIsLoggedLast) {
    start();
    // Left in place so that a Finished which appended its steps would show three of them instead
    // of two.
    app.manual_steps = {"stale"};
    sender->send(RunEvent::ok("Manifest read"));
    sender->send(RunEvent::finished({"a", "b"}));
    drain_events(app);

    EXPECT_TRUE(app.finished);
    EXPECT_EQ(app.manual_steps, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(app.log.size(), 2u);
    EXPECT_EQ(app.log.back(), RunEvent::finished({"a", "b"}));

    sender.reset();  // the worker ends after Finished: nothing more is added
    drain_events(app);
    EXPECT_EQ(app.log.size(), 2u);
    EXPECT_EQ(app.problems, 0u);
}

TEST_F(Draining, AWorkerThatEndsWithoutFinishingEndsTheRunAsAFailure) {
    start();
    sender->send(RunEvent::step("Installing Blender"));
    drain_events(app);
    EXPECT_FALSE(app.finished) << "an empty channel is not the end";

    // Destroying the sender closes the channel. That is how drain_events tells a dead worker from
    // one that is merely quiet.
    sender.reset();
    drain_events(app);
    EXPECT_TRUE(app.finished);
    EXPECT_EQ(app.problems, 1u);
    // The step that was sent, then two entries that drain_events adds itself: the failure and a
    // Finished. The run thus ends by the same kind of entry as a normal one.
    ASSERT_EQ(app.log.size(), 3u);
    EXPECT_EQ(app.log[1], RunEvent::fail("The install stopped unexpectedly."));
    EXPECT_EQ(app.log[2].kind, RunEvent::Kind::Finished);
}

TEST_F(Draining, ProgressOnlyFeedsTheSpinnerRowNeverTheLogOrTheProblems) {
    start();
    sender->send(RunEvent::detail("  1.0 https://example.test/a.zip"));
    sender->send(RunEvent::download({1'000'000, 77'000'000, false}));
    sender->send(RunEvent::download({2'000'000, 77'000'000, false}));
    drain_events(app);
    // Only the detail is logged; the two progress reports leave no line.
    ASSERT_EQ(app.log.size(), 1u);
    ASSERT_TRUE(app.download.has_value());
    EXPECT_EQ(app.download->received, 2'000'000u) << "the latest report wins";

    sender->send(RunEvent::download({77'000'000, 77'000'000, true}));
    drain_events(app);
    EXPECT_FALSE(app.download.has_value()) << "the line goes when the download ends";

    // A run that finishes in the middle of a download takes the line away too.
    sender->send(RunEvent::download({5, 0, false}));
    sender->send(RunEvent::finished({}));
    drain_events(app);
    EXPECT_FALSE(app.download.has_value());
    // The detail from the start and the Finished. Four progress reports in all have added nothing.
    EXPECT_EQ(app.log.size(), 2u);
    EXPECT_EQ(app.problems, 0u);
}

TEST(DownloadLine, MegabytesToOneDecimal) {
    // A megabyte is 1,000,000 bytes, and a total of 0 means an unknown size, which drops the "of"
    // part. 12,350,000 is a tie and must round up to 12.4. The double nearest to 12.35 lies just
    // under it, so dividing and printing with one decimal would give 12.3.
    const struct {
        DownloadProgress progress;
        const char* text;
    } cases[] = {
        {{0, 77'000'000, false}, "Downloading 0.0 of 77.0 MB"},
        {{12'345'678, 77'012'345, false}, "Downloading 12.3 of 77.0 MB"},
        {{12'350'000, 76'960'000, false}, "Downloading 12.4 of 77.0 MB"},
        {{999'999, 1'000'000'000, false}, "Downloading 1.0 of 1000.0 MB"},
        {{49'999, 0, false}, "Downloading 0.0 MB"},
        {{536'870'912, 0, false}, "Downloading 536.9 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_text(c.progress), c.text);
}

TEST(Summary, CountsProblemsWithThePluralRule) {
    EXPECT_EQ(summary_text(0), "Done.");
    EXPECT_EQ(summary_text(1), "Finished, with 1 problem above.");
    EXPECT_EQ(summary_text(2), "Finished, with 2 problems above.");
    // Guards against a plural rule that looks only at the last digit, which would treat 11 like 1.
    EXPECT_EQ(summary_text(11), "Finished, with 11 problems above.");
    // Two spaces follow the number here, while a screen reader is given the same step with one.
    EXPECT_EQ(numbered_step(1, "Restart Blender"), "1.  Restart Blender");
    EXPECT_EQ(numbered_step(12, "x"), "12.  x");
}

}  // namespace
