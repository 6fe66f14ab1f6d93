/*
 * Binds the steps run_install calls to the functions that do the work; the lambdas capture
 * nothing, so the returned RunPhases depends on no local state.
 */
#include "agents/agent_install.h"
#include "delivery/manifest.h"
#include "hosts/plugin_install.h"
#include "run/install_run.h"

// The phases this build carries.
RunPhases installed_phases() {
    RunPhases phases;
    phases.read_manifest = [] { return read_manifest(); };
    phases.install_agent = [](AgentChoice agent, const EventSender& events) { return install_agent(agent, events); };
    phases.install_plugin = [](PluginTarget target, const Manifest& manifest, const EventSender& events) {
        return install_plugin(target, manifest, events);
    };
    return phases;
}
