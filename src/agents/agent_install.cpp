// Agent phase: every tool comes from its maker; the download manifest plays no part.

#include "agents/agent_install.h"

#include "agents/agent_discovery.h"
#include "agents/cursor_package.h"
#include "agents/sign_in.h"

// Only builds the command. The program is a short name that run_installer turns into a full path
// through resolve_program; a value outside the three cases gives an empty command.
InstallerCommand installer_command(AgentChoice agent, const AgentSettings& settings) {
    switch (agent) {
    case AgentChoice::ClaudeCode:
        return {"powershell", {"-NoProfile", "-Command", "irm " + settings.claude_install_base + "/install.ps1 | iex"}};
    case AgentChoice::Codex: return {"cmd", {"/c", "npm", "i", "-g", "@openai/codex"}};
    case AgentChoice::Cursor:
        return {"powershell",
                {"-NoProfile", "-Command", "irm '" + cursor_script_url(settings) + "' -UseBasicParsing | iex"}};
    }
    return {};
}

PhaseResult install_agent(AgentChoice agent, const EventSender& events) {
    return install_agent(agent, events, program_agent_settings());
}

// Looks for the tool first, so a repeated run skips the install and goes straight to sign-in. What
// sign_in_agent returns is handed to success, so it cannot fail the phase.
PhaseResult install_agent(AgentChoice agent, const EventSender& events, const AgentSettings& settings) {
    const std::string name(agent_name(agent));
    // Must be a key in find_agent's lookup table, or the tool is not found even after a good
    // install.
    const std::string_view key = command_name(agent);
    if (const auto found = find_agent(key)) {
        events.send(RunEvent::ok(name + " already installed"));
        return PhaseResult::success(sign_in_agent(agent, *found, events));
    }
    events.send(RunEvent::step("Installing " + name));
    if (agent == AgentChoice::Cursor) {
        const auto placed = install_cursor_package(events, settings);
        // install_cursor_package has already located the program and sent its own ok event, so
        // neither is repeated here.
        if (placed) {
            return PhaseResult::success(sign_in_agent(agent, placed.value(), events));
        }
        events.send(RunEvent::warn(placed.message() + " Falling back to Cursor's own installer."));
    }
    if (const Status installed = run_installer(name, installer_command(agent, settings)); !installed) {
        return PhaseResult::failed(installed.message());
    }
    // The installer's word is its exit code; whether the tool is there is seen here.
    if (const auto found = find_agent(key)) {
        events.send(RunEvent::ok(name + " installed"));
        return PhaseResult::success(sign_in_agent(agent, *found, events));
    }
    // A folder the installer has just added to the user's Path is not in the PATH this process
    // started with, hence the new terminal.
    return PhaseResult::failed(name +
                               " still could not be found after installing. Open a new terminal, run it once, "
                               "then run this setup again.");
}
