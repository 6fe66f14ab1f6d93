#pragma once
// The frame's two meetings with the screen readers. What they ask is done through
// the keyboard's own path (the element gets focus and is activated as Space
// would), on the window's thread in the next frame; what the frame drew is handed
// to them at its end.

#include "window/app_state.h"

// After read_keyboard, before anything is drawn: starts this frame's record of
// places (once a screen reader has asked) and does the oldest waiting request.
void take_screen_reader_requests(SetupApp& app, const WindowServices& services);

// After the frame is laid out: the tree and what to announce, to the screen readers.
void publish_to_screen_readers(SetupApp& app, const WindowServices& services);
