#include "window/machine_discovery.h"

#include "hosts/host_discovery.h"

// The host rows come from the folder look-ups. Agent discovery is not part of this
// build yet: until it is, the agent rows read as an empty machine would, never a
// made-up "found".
Discovery machine_discovery() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return find_blender_versions(); };
    discovery.find_after_effects = [] { return find_after_effects(); };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}
