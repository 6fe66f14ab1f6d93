/*
 * Runs sign_in_agent against command-line tools placed on a simulated machine and compares three
 * results: the manual steps it returns, the events it sends and the command lines that ran. Each
 * test places its tools first, sets an exit code where it wants a failure, and then signs in.
 * Events and launches are compared as whole ordered lists, so an extra message or launch fails the
 * test.
 */
#include "agents/sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/agent_machine.h"

namespace {

using agent_test::join;
using ::testing::ElementsAre;

class SignIn : public agent_test::AgentMachine {};

const RunEvent browser = RunEvent::detail("  A browser window opens. Finish there, then come back.");

TEST_F(SignIn, ExitCodeZeroIsSignedIn) {
    const std::string claude = join(bin, {"claude.exe"});
    const std::string codex = join(roaming, {"npm", "codex.cmd"});
    place_tool(claude);
    place_tool(codex);
    // An empty list means that no manual step is left for the user.
    EXPECT_TRUE(sign_in_agent(AgentChoice::ClaudeCode, claude, events.first).empty());
    EXPECT_TRUE(sign_in_agent(AgentChoice::Codex, codex, events.first).empty());
    EXPECT_EQ(sent(),
              (std::vector<RunEvent>{RunEvent::step("Signing in to Claude Code"), browser, RunEvent::ok("Signed in"),
                                     RunEvent::step("Signing in to Codex"), browser, RunEvent::ok("Signed in")}));
    EXPECT_THAT(ran(), ElementsAre("claude [/login]", "codex [login]"));
}

TEST_F(SignIn, AnythingElseIsAWarningAndOneManualStep) {
    // A path with spaces still starts, and is shown inside double quotes.
    const std::string in_spaces = join(second_bin, {"cursor-agent.cmd"});
    place_tool(in_spaces);
    // The two cases fail in different ways: this tool starts and exits with 1, while the missing
    // one is never placed.
    exit_code("cursor-agent", "1");
    const std::string missing = join(bin, {"claude.exe"});
    struct Case {
        AgentChoice agent;
        std::string program;
        std::string step;
    };
    const Case cases[] = {
        {AgentChoice::Cursor, in_spaces, "Sign in to Cursor: run \"" + in_spaces + "\" login in a terminal"},
        {AgentChoice::ClaudeCode, missing, "Sign in to Claude Code: run \"" + missing + "\" /login in a terminal"},
    };
    for (const Case& c : cases) {
        const std::string name(agent_name(c.agent));
        EXPECT_THAT(sign_in_agent(c.agent, c.program, events.first), ElementsAre(c.step));
        // Each round expects just its own events, so sent() has to leave nothing behind for the
        // next round.
        EXPECT_EQ(sent(), (std::vector<RunEvent>{RunEvent::step("Signing in to " + name), browser,
                                                 RunEvent::warn("Could not complete sign-in automatically for " + name +
                                                                ".")}));
    }
    // The missing program leaves no launch here, although its events have the same form as those
    // of the failed one.
    EXPECT_THAT(ran(), ElementsAre("cursor-agent [login]"));
}

}  // namespace
