#pragma once
// The link between the window and the install worker: taking in the run's
// messages, the Install bar, and handing the ticks to a new worker thread.

#include "run/install_run.h"
#include "window/app_state.h"

// The sentence the window shows when the run's channel closes without its
// closing message: a spinner that never stops would be a failure shown as progress.
inline constexpr const char* run_vanished_text = "The install stopped unexpectedly.";

// Takes in every waiting message without blocking.
void drain_events(SetupApp& app);

// The hint under the Install button for the ticks as they are now.
const char* install_hint(const SetupApp& app);

// The Install button and its hint; calls start_install when clicked.
void install_bar(SetupApp& app);

// Collects the ticked rows in row order, opens the channel and launches the run.
void start_install(SetupApp& app);

// The program's launcher: each launch starts one detached worker thread running
// run_install with these phases.
InstallLauncher worker_thread_launcher(RunPhases phases);
