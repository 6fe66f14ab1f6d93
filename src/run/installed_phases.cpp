#include <string>

#include "delivery/manifest.h"
#include "hosts/plugin_install.h"
#include "run/install_run.h"

// The phases this build carries. One that has not been built yet says so as a
// failure: the run must never report work it did not do.
RunPhases installed_phases() {
    RunPhases phases;
    phases.read_manifest = [] { return read_manifest(); };
    phases.install_agent = [](AgentChoice agent, const EventSender&) {
        return PhaseResult::failed(std::string(agent_name(agent)) + " cannot be installed by this build yet.");
    };
    phases.install_plugin = [](PluginTarget target, const Manifest& manifest, const EventSender& events) {
        return install_plugin(target, manifest, events);
    };
    return phases;
}
