#pragma once
// The Premiere Pro plugin preview: unpacked under the local application data for
// the user to load through Adobe's UXP Developer Tool.

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "run_events.h"
#include "run_types.h"

// No process check: Premiere Pro loads the plugin only when the user does so by
// hand. Succeeds with four manual steps, the third naming the manifest to load.
PhaseResult install_premiere_preview(const EventSender& events, const Manifest& manifest,
                                     const PackageServer& server = built_in_package_server());
