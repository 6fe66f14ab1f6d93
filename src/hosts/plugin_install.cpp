/*
 * Routes a plugin target to its host's installer and hands that installer's PhaseResult back
 * unchanged.
 */
#include "hosts/plugin_install.h"

#include <string>

#include "hosts/after_effects_extension.h"
#include "hosts/blender_addon.h"
#include "hosts/premiere_preview.h"

PhaseResult install_plugin(PluginTarget target, const Manifest& manifest, const EventSender& events,
                           const PackageServer& server) {
    // With no default label, a compiler can warn when a target is added without a case; an
    // out-of-range value still falls through to the failure below.
    switch (target) {
    case PluginTarget::AfterEffects: return install_after_effects_extension(events, manifest, server);
    case PluginTarget::Blender: return install_blender_addon(events, manifest, server);
    case PluginTarget::PremierePro: return install_premiere_preview(events, manifest, server);
    }
    // Only a byte that names no target gets here.
    return PhaseResult::failed("Plugin target " + std::to_string(static_cast<int>(target)) + " is unknown.");
}
