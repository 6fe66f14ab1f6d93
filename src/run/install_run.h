#pragma once
// One install run: the manifest, the agent phases, the plugin phases, the closing
// hint and exactly one Finished message, in that order.

#include <functional>
#include <vector>

#include "delivery/manifest.h"
#include "outcome.h"
#include "run_events.h"
#include "run_types.h"

// The phases a run calls, so that tests can put their own in place.
struct RunPhases {
    std::function<Outcome<Manifest>(const EventSender&)> read_manifest;
    std::function<PhaseResult(AgentChoice, const EventSender&)> install_agent;
    std::function<PhaseResult(PluginTarget, const Manifest&, const EventSender&)> install_plugin;
};

// The worker thread's body. The program hands it the phases it was built with
// (installed_parts.h); tests hand it their own.
void run_install(const RunPhases& phases, EventSender events, const std::vector<PluginTarget>& targets,
                 const std::vector<AgentChoice>& agents);
