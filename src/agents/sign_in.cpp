// Sign-in: the tool's own command opens a browser page; this program believes an
// exit code of 0 and asks nothing else.

#include "agents/sign_in.h"

#include "platform/platform.h"

namespace {

std::string sign_in_argument(AgentChoice agent) { return agent == AgentChoice::ClaudeCode ? "/login" : "login"; }

}  // namespace

std::vector<std::string> sign_in_agent(AgentChoice agent, const std::string& program, const EventSender& events) {
    const std::string name(agent_name(agent));
    const std::string argument = sign_in_argument(agent);
    events.send(RunEvent::step("Signing in to " + name));
    events.send(RunEvent::detail("  A browser window opens. Finish there, then come back."));
    // The path as found, not resolved again: a .cmd goes through the interpreter's safe form.
    const platform::ConsoleRun run = platform::run_in_console(program, {argument});
    if (run.started && run.exit_code == 0) {
        events.send(RunEvent::ok("Signed in"));
        return {};
    }
    events.send(RunEvent::warn("Could not complete sign-in automatically for " + name + "."));
    return {"Sign in to " + name + ": run \"" + program + "\" " + argument + " in a terminal"};
}
