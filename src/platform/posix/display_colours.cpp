#include "platform/display_colours.h"

namespace platform {

// The stand-in's desktops have no high-contrast mode of Windows' kind: the window
// keeps its own colours, and the tests hand it a scheme through WindowServices.
std::optional<SystemColours> high_contrast_colours() { return std::nullopt; }

std::unique_ptr<DisplayColoursWatch> watch_display_colours(void*, const std::function<void()>&) { return nullptr; }

}  // namespace platform
