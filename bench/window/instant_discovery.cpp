// For the start-up benchmark: a machine on which nothing is installed, known at once.

#include "window/app_state.h"

Discovery instant_machine_discovery() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}
