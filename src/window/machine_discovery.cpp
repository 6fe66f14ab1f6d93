#include "window/machine_discovery.h"

// Host and agent discovery are not part of this build yet: until they are, every
// row reads as an empty machine would, never a made-up "found".
Discovery machine_discovery() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}
