#pragma once

#include "window/app_state.h"

// What create_app asks of this machine at start-up.
Discovery machine_discovery();
