#include "window/start_up_discovery.h"

#include <system_error>
#include <utility>

namespace {

// The agent look-ups test files in every folder of the search path and the host
// look-ups list folders, any of which may be on a slow disk or a network share:
// none waits for another, nor for the window. Without a thread to spare, a look-up
// runs when its answer is asked for.
template <class LookUp>
auto start(LookUp look_up) {
    try {
        return std::async(std::launch::async, std::move(look_up));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(look_up));
    }
}

}  // namespace

DiscoveryAnswers start_discovery(const Discovery& discovery) {
    DiscoveryAnswers answers;
    answers.blender_versions = start(discovery.find_blender_versions);
    answers.after_effects = start(discovery.find_after_effects);
    for (std::size_t agent = 0; agent < answers.agents.size(); ++agent) {
        answers.agents[agent] =
            start([found = discovery.agent_found, agent] { return found(static_cast<AgentChoice>(agent)); });
    }
    return answers;
}
