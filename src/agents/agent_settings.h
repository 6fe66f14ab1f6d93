#pragma once
// What the agent phases reach outside the machine and change on it. The program
// uses the built-in settings; tests put their own servers and registry key here.

#include <string>

#include "delivery/fetch.h"

struct AgentSettings {
    Fetcher fetcher;                              // the roots and limits both Cursor downloads use
    std::string claude_install_base;              // scheme and host of Anthropic's install script
    std::string cursor_install_base;              // scheme and host of Cursor's install script
    std::string environment_key = "Environment";  // under HKEY_CURRENT_USER, holds "Path"
};

AgentSettings program_agent_settings();
