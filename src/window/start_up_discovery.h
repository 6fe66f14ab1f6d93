#pragma once
// The look-ups behind the rows, started before the window exists so that they run
// while the window, its OpenGL context and its fonts are made.

#include "window/app_state.h"

// Starts every look-up at once, each on a thread of its own; create_app takes the answers.
DiscoveryAnswers start_discovery(const Discovery& discovery);
