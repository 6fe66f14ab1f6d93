#pragma once
// The Windows side of platform/display_colours.h, open to the tests: Wine cannot
// turn high contrast on, so its answer is checked from the system's values here.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/display_colours.h"

namespace platform::win {

// The scheme's colours when `high_contrast_flags` (HIGHCONTRASTW::dwFlags) say
// high contrast is on; `system_colour` answers as GetSysColor does (0x00BBGGRR).
std::optional<SystemColours> high_contrast_colours_from(DWORD high_contrast_flags,
                                                        const std::function<COLORREF(int)>& system_colour);

// Watches `window`'s messages for a change of contrast or colours.
std::unique_ptr<DisplayColoursWatch> watch_display_colours(HWND window, std::function<void()> changed);

}  // namespace platform::win
