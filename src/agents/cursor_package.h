#pragma once
// The Cursor agent from its own package, without running Cursor's installer:
// placed under the local application data and put on the user's search path.

#include <string>

#include "agents/agent_settings.h"
#include "outcome.h"
#include "run_events.h"

// Reads the package address and version from Cursor's install script, downloads
// and unpacks the package into {local}\cursor-agent\versions\{version}, copies its
// launchers into {local}\cursor-agent under their own and their "agent" names, adds
// that folder to the user's Path and returns the program to sign in with, after
// "Cursor installed". Any failure is one sentence: the caller falls back to
// Cursor's own installer.
Outcome<std::string> install_cursor_package(const EventSender& events, const AgentSettings& settings);

// The install script's address, also run by the fallback installer.
std::string cursor_script_url(const AgentSettings& settings);
