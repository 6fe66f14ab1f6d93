#pragma once
// One install run: the manifest, the agent phases, the plugin phases, the closing
// hint and exactly one Finished message, in that order.

#include <functional>
#include <vector>

#include "delivery/manifest.h"
#include "outcome.h"
#include "run/run_events.h"
#include "run/run_types.h"

// The phases a run calls, so that tests can put their own in place.
struct RunPhases {
    std::function<Outcome<Manifest>()> read_manifest;
    std::function<PhaseResult(AgentChoice, const EventSender&)> install_agent;
    std::function<PhaseResult(PluginTarget, const Manifest&, const EventSender&)> install_plugin;
};

// The phases this build of the program has.
RunPhases installed_phases();

// The worker thread's body: runs with installed_phases().
void run_install(EventSender events, const std::vector<PluginTarget>& targets, const std::vector<AgentChoice>& agents);

void run_install_with(const RunPhases& phases, EventSender events, const std::vector<PluginTarget>& targets,
                      const std::vector<AgentChoice>& agents);
