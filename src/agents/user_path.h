#pragma once
// Putting a folder on the current user's search path (HKEY_CURRENT_USER\Environment,
// value "Path"), so that a terminal opened later finds what was placed there.

#include <string_view>

#include "run_events.h"

// Appends the folder unless an entry already names it (trailing backslashes and
// ASCII letter case aside), keeping every other entry exactly as it was and the
// value's type, then tells running programs that the environment changed. Sends
// "Added {folder} to your PATH", or a warning that says why nothing was written;
// nothing when the folder is already there. Never stops the caller.
void add_to_user_path(const EventSender& events, std::string_view folder);
// The same on another key under HKEY_CURRENT_USER (tests keep away from the real one).
void add_to_user_path(const EventSender& events, std::string_view folder, std::string_view environment_key);
