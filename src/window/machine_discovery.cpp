#include "window/machine_discovery.h"

#include "agents/agent_discovery.h"
#include "hosts/host_discovery.h"

// The host rows come from the folder look-ups, the agent rows from agent discovery.
Discovery machine_discovery() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return find_blender_versions(); };
    discovery.find_after_effects = [] { return find_after_effects(); };
    discovery.agent_found = [](AgentChoice agent) { return find_agent(command_name(agent)).has_value(); };
    return discovery;
}
