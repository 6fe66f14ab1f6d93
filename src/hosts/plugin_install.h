#pragma once
// The plugin phase for each plugin target.

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "run_events.h"
#include "run_types.h"

// The target's own installer: the After Effects extension, the Blender add-on or
// the Premiere Pro preview.
PhaseResult install_plugin(PluginTarget target, const Manifest& manifest, const EventSender& events,
                           const PackageServer& server = built_in_package_server());
