#pragma once
// Windows' high-contrast mode: whether the user turned it on, the colours the
// user's scheme gives, and word when either changes while the window is open.
// The stand-in has no such mode.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// An sRGB colour, 0xRRGGBB.
using Rgb = std::uint32_t;

// The scheme's colours that a window draws with, as the system names them.
struct SystemColours {
    Rgb window = 0;          // a window's background
    Rgb window_text = 0;     // text on it
    Rgb highlight = 0;       // a selected item's background
    Rgb highlight_text = 0;  // text on it
    Rgb hot_light = 0;       // a link, and what the pointer is on
    Rgb gray_text = 0;       // text of what cannot be used now
    Rgb button_face = 0;     // a button's face
    Rgb button_text = 0;     // text on it

    bool operator==(const SystemColours&) const = default;
};

// The user's high-contrast colours while high contrast is on; nothing while it is
// off, or where the system has no such mode.
std::optional<SystemColours> high_contrast_colours();

// Calls `changed` on the window's thread when the user may have turned high
// contrast on or off or changed the system's colours, until the result is
// destroyed (before the window). `toolkit_window` is a GLFWwindow. Nothing where
// the system has no such mode.
class DisplayColoursWatch {
public:
    virtual ~DisplayColoursWatch() = default;
};
std::unique_ptr<DisplayColoursWatch> watch_display_colours(void* toolkit_window, const std::function<void()>& changed);

}  // namespace platform
