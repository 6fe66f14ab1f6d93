#pragma once
// The agent phase of an install run: the tool on the machine, then signed in.

#include "agents/agent_settings.h"
#include "agents/console_commands.h"
#include "run_events.h"
#include "run_types.h"

// The maker's installer: PowerShell running Anthropic's install script for Claude
// Code, npm through the command interpreter for Codex, PowerShell running Cursor's
// install script for Cursor (after its package install has failed).
InstallerCommand installer_command(AgentChoice agent, const AgentSettings& settings);

// Finds the tool or installs it (Cursor first from its package), then signs it in.
// Fails with one sentence that tells the user what to run when the installer
// cannot start, exits with another code than 0, or leaves the tool where it cannot
// be found; a sign-in that does not complete is a manual step, not a failure.
PhaseResult install_agent(AgentChoice agent, const EventSender& events);
PhaseResult install_agent(AgentChoice agent, const EventSender& events, const AgentSettings& settings);
