/*
 * Fills two sets of callbacks with the real look-ups and installers. Building them runs nothing:
 * the work starts when a callback is called, and none captures anything from here.
 */
#include "installed_parts.h"

#include "agents/agent_discovery.h"
#include "agents/agent_install.h"
#include "delivery/manifest.h"
#include "hosts/host_discovery.h"
#include "hosts/plugin_install.h"

Discovery machine_discovery() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return find_blender_versions(); };
    discovery.find_after_effects = [] { return find_after_effects(); };
    discovery.agent_found = [](AgentChoice agent) { return find_agent(command_name(agent)).has_value(); };
    return discovery;
}

RunPhases installed_phases() {
    RunPhases phases;
    phases.read_manifest = [](const EventSender& events) { return read_manifest(events); };
    phases.install_agent = [](AgentChoice agent, const EventSender& events) { return install_agent(agent, events); };
    // Passes no server, so install_plugin falls back to its default, built_in_package_server().
    phases.install_plugin = [](PluginTarget target, const Manifest& manifest, const EventSender& events) {
        return install_plugin(target, manifest, events);
    };
    return phases;
}
