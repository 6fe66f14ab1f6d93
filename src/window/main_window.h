#pragma once
// The native window: GLFW with an OpenGL 3 context where the driver offers one
// and a legacy context otherwise, Dear ImGui on top, frames drawn on demand.

#include <functional>

#include "window/app_state.h"

struct WindowProgram {
    // Runs once after the window and the GUI context exist, before the first frame.
    std::function<void(const WindowServices&)> start;
    // Draws one frame into the current Dear ImGui frame.
    std::function<void(const WindowServices&)> frame;
    // Runs after each frame is laid out, while the font atlas may change. True when
    // it changed: the frame is laid out again with the new atlas before it is shown.
    std::function<bool(const WindowServices&)> between_frames;
};

// The window's title, by which a second copy of the setup finds the first one's window.
inline constexpr const char* window_title = "Quarn Setup";

// Opens the window and returns when it closes: 0 when closed, 1 when the window
// or its context could not be made (the toolkit's description goes to stderr).
int run_main_window(const WindowProgram& program);
