#pragma once
// The Quarn panel for After Effects: a CEP extension in this user's extensions
// folder, and CEP's debug mode so that After Effects loads it from there.

#include <string_view>

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "outcome.h"
#include "run_events.h"
#include "run_types.h"

// Refused while After Effects runs. Downloads before anything on disk changes,
// replaces the extension folder whole, and switches debug mode on only once the
// extension's manifest is in place.
PhaseResult install_after_effects_extension(const EventSender& events, const Manifest& manifest,
                                            const PackageServer& server = built_in_package_server());

// PlayerDebugMode = "1" (REG_SZ) under HKEY_CURRENT_USER\Software\Adobe\CSXS.{version},
// the key created when missing. Fails with the error description.
Status set_player_debug_mode(std::string_view csxs_version);
