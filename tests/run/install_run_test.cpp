/*
 * Drives run_install with scripted phases and checks the events it sends and the order in which it
 * calls the phases. fake_phases builds phases that write into a Script, and run() passes them to
 * run_install, then drains the channel into a list to compare. A table covers the ordinary runs;
 * the later tests swap single phases for ones that throw, close the receiver early, or use the
 * real installed_phases. The expected order throughout is manifest, agents, targets, then one
 * Finished event.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installed_parts.h"
#include "run/install_run.h"

namespace {

using Kind = RunEvent::Kind;

// Fake phases that record what ran and answer from a script.
struct Script {
    // When false, the manifest phase returns a Failure, which must stop the run before any agent
    // or target.
    bool manifest_ok = true;
    std::vector<AgentChoice> failing_agents = {};
    std::vector<PluginTarget> failing_targets = {};
    // Names in the order the phases were called. Failed phases are listed too, since each fake
    // records itself before it decides its result.
    std::vector<std::string> ran = {};
};

// The phases hold `script` by reference, so it must outlive them, and one Script should serve one
// run because `ran` is never cleared.
RunPhases fake_phases(Script& script) {
    RunPhases phases;
    phases.read_manifest = [&script](const EventSender&) -> Outcome<Manifest> {
        script.ran.push_back("manifest");
        if (!script.manifest_ok) return Failure{"https://example.test/plugins.json could not be downloaded: boom"};
        return Manifest{};
    };
    phases.install_agent = [&script](AgentChoice agent, const EventSender& events) {
        const std::string name(agent_name(agent));
        script.ran.push_back(name);
        // The "Installing" step comes from the phase itself, while the failure event for a failed
        // result comes from run_install. A phase that sends no step therefore leaves none in the
        // event list.
        events.send(RunEvent::step("Installing " + name));
        for (AgentChoice failing : script.failing_agents)
            if (failing == agent) return PhaseResult::failed(name + " failed");
        return PhaseResult::success({name + " step"});
    };
    phases.install_plugin = [&script](PluginTarget target, const Manifest&, const EventSender& events) {
        const std::string name(target_name(target));
        script.ran.push_back(name);
        events.send(RunEvent::step("Installing " + name));
        for (PluginTarget failing : script.failing_targets)
            if (failing == target) return PhaseResult::failed(name + " failed");
        // Two steps here against one for an agent, which shows that all the steps of a phase reach
        // the Finished event, and in order.
        return PhaseResult::success({name + " step 1", name + " step 2"});
    };
    return phases;
}

// Reads the channel only after run_install has returned, so the whole run must fit in it without a
// reader. The receiver counts as closed only if run_install let go of the sender moved into it.
std::vector<RunEvent> run(const RunPhases& phases, std::vector<PluginTarget> targets, std::vector<AgentChoice> agents) {
    auto [sender, receiver] = make_event_channel();
    run_install(phases, std::move(sender), std::move(targets), std::move(agents));
    std::vector<RunEvent> events;
    while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
    EXPECT_TRUE(receiver.closed_and_empty()) << "the run must drop its sender when it ends";
    return events;
}

// One row of the table. `name` becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct RunCase {
    const char* name;
    Script script;
    std::vector<PluginTarget> targets;
    std::vector<AgentChoice> agents;
    std::vector<RunEvent> expected_events;
    std::vector<std::string> expected_ran;
};

class RunInstall : public testing::TestWithParam<RunCase> {};

TEST_P(RunInstall, SendsTheRunInItsFixedOrder) {
    // A copy, because GetParam gives a const row and the fake phases write to its script.
    RunCase c = GetParam();
    const std::vector<RunEvent> events = run(fake_phases(c.script), c.targets, c.agents);
    EXPECT_EQ(events, c.expected_events);
    EXPECT_EQ(c.script.ran, c.expected_ran);
}

// The opening events shared by the cases; `read` follows only when the manifest phase succeeds.
const RunEvent reading = RunEvent::step("Reading the download manifest");
const RunEvent read = RunEvent::ok("Manifest read");

// Finished carries the steps of the phases that succeeded, then a hint naming the first agent
// asked for, even if that agent failed. With no agents there is no hint: in
// targets_keep_the_order_given the middle one of three targets fails, leaving 2 + 2 = 4 steps and
// nothing after them. A failed manifest gives an empty Finished.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunInstall,
    testing::Values(
        RunCase{"manifest_failure_ends_the_run",
                {.manifest_ok = false},
                {PluginTarget::Blender},
                {AgentChoice::ClaudeCode},
                {reading, RunEvent::fail("https://example.test/plugins.json could not be downloaded: boom"),
                 RunEvent::finished({})},
                {"manifest"}},
        RunCase{"both_lists_empty", {}, {}, {}, {reading, read, RunEvent::finished({})}, {"manifest"}},
        RunCase{"failed_agent_still_runs_plugins_and_is_named_by_the_hint",
                {.failing_agents = {AgentChoice::Codex}},
                {PluginTarget::AfterEffects},
                {AgentChoice::Codex},
                {reading, read, RunEvent::step("Installing Codex"), RunEvent::fail("Codex failed"),
                 RunEvent::step("Installing After Effects"),
                 RunEvent::finished({"After Effects step 1", "After Effects step 2",
                                     "In the Quarn panel's Chat tab, pick Codex and describe what to build"})},
                {"manifest", "Codex", "After Effects"}},
        RunCase{"targets_keep_the_order_given",
                {.failing_targets = {PluginTarget::AfterEffects}},
                {PluginTarget::Blender, PluginTarget::AfterEffects, PluginTarget::PremierePro},
                {},
                {reading, read, RunEvent::step("Installing Blender"), RunEvent::step("Installing After Effects"),
                 RunEvent::fail("After Effects failed"), RunEvent::step("Installing Premiere Pro (preview)"),
                 RunEvent::finished({"Blender step 1", "Blender step 2", "Premiere Pro (preview) step 1",
                                     "Premiere Pro (preview) step 2"})},
                {"manifest", "Blender", "After Effects", "Premiere Pro (preview)"}},
        RunCase{"several_agents_hint_names_the_first",
                {},
                {},
                {AgentChoice::Cursor, AgentChoice::ClaudeCode},
                {reading, read, RunEvent::step("Installing Cursor"), RunEvent::step("Installing Claude Code"),
                 RunEvent::finished({"Cursor step", "Claude Code step",
                                     "In the Quarn panel's Chat tab, pick Cursor and describe what to build"})},
                {"manifest", "Cursor", "Claude Code"}}),
    [](const testing::TestParamInfo<RunCase>& param_info) { return param_info.param.name; });

TEST(RunInstall, APhaseThatThrowsFailsAloneAndTheRunGoesOn) {
    Script script;
    RunPhases phases = fake_phases(script);
    // bad_alloc is reported in fixed words rather than by its what() text, unlike the
    // runtime_error below, whose message is put into the sentence.
    phases.install_agent = [](AgentChoice, const EventSender&) -> PhaseResult { throw std::bad_alloc(); };
    phases.install_plugin = [](PluginTarget target, const Manifest&, const EventSender&) -> PhaseResult {
        if (target == PluginTarget::AfterEffects) throw std::runtime_error("disk on fire");
        return PhaseResult::success({"Blender step"});
    };

    const std::vector<RunEvent> events =
        run(phases, {PluginTarget::AfterEffects, PluginTarget::Blender}, {AgentChoice::ClaudeCode});

    // These phases send no steps of their own, so the failures come straight after `read`. Blender
    // still succeeds after two failures, and its step and the hint reach the end.
    const std::vector<RunEvent> expected{
        reading,
        read,
        RunEvent::fail("Claude Code could not be installed: there was not enough memory."),
        RunEvent::fail("After Effects could not be installed: disk on fire."),
        RunEvent::finished(
            {"Blender step", "In the Quarn panel's Chat tab, pick Claude Code and describe what to build"}),
    };
    EXPECT_EQ(events, expected);
}

TEST(RunInstall, AManifestReaderThatThrowsEndsTheRunLikeAFailure) {
    Script script;
    RunPhases phases = fake_phases(script);
    phases.read_manifest = [](const EventSender&) -> Outcome<Manifest> { throw std::runtime_error("no sockets"); };

    const std::vector<RunEvent> events = run(phases, {PluginTarget::Blender}, {});

    // Must be an ASSERT, since the lines below index into the list. The three events are the
    // reading step, the failure and an empty Finished.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, Kind::Fail);
    EXPECT_EQ(events[1].text, "The download manifest could not be read: no sockets");
    EXPECT_EQ(events[2], RunEvent::finished({}));
}

TEST(RunInstall, KeepsGoingWhenTheWindowIsGone) {
    Script script;
    auto [sender, receiver] = make_event_channel();
    { EventReceiver gone = std::move(receiver); }
    // The receiver has already been destroyed, so every send goes nowhere and only the script can
    // show that all the phases ran. run() cannot be used here because it keeps the receiver open.
    run_install(fake_phases(script), std::move(sender), {PluginTarget::Blender}, {AgentChoice::Codex});
    EXPECT_EQ(script.ran, (std::vector<std::string>{"manifest", "Codex", "Blender"}));
}

TEST(InstalledPhases, ClaimNoSuccessForWorkThisBuildCannotDo) {
    // The real phases, with only the manifest reader replaced.
    RunPhases phases = installed_phases();
    phases.read_manifest = [](const EventSender&) -> Outcome<Manifest> { return Manifest{}; };  // no network in tests
    const std::vector<RunEvent> events =
        run(phases, {PluginTarget::AfterEffects, PluginTarget::Blender}, {AgentChoice::ClaudeCode});
    // Starts at 2 to skip the reading step and the manifest's own Ok event, which is a true
    // success.
    for (std::size_t i = 2; i < events.size(); ++i) {
        EXPECT_NE(events[i].kind, Kind::Ok) << events[i].text;
    }
    EXPECT_EQ(events.back().kind, Kind::Finished);
}

}  // namespace
