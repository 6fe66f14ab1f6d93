#pragma once
// What this build of the program puts together: the real look-ups on this machine
// and the real install phases. Only the program's entry (and tests of the whole)
// reach this far up; the window and the run know them through their seams.

#include "run/install_run.h"
#include "window/app_state.h"

// The host rows come from the folder look-ups, the agent rows from agent discovery.
Discovery machine_discovery();

// The phases this build carries.
RunPhases installed_phases();
