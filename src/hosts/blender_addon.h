#pragma once
// The Quarn add-on, put into every Blender version that has a configuration
// folder for this user.

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "run_events.h"
#include "run_types.h"

// Refused while Blender runs. Downloads once after the versions are found, then per
// version replaces only scripts\addons\quarn_blender; a version that fails is a Warn
// and the next is tried. Fails when no version got the add-on.
PhaseResult install_blender_addon(const EventSender& events, const Manifest& manifest,
                                  const PackageServer& server = built_in_package_server());
