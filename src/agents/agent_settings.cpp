/*
 * Fills AgentSettings from the program's built-in settings; environment_key keeps its default,
 * "Environment".
 */
#include "agents/agent_settings.h"

#include "settings.h"

AgentSettings program_agent_settings() {
    return AgentSettings{program_fetcher(), std::string(settings::claude_install_base),
                         std::string(settings::cursor_install_base)};
}
