#include "platform/accessibility.h"

namespace platform {

// The stand-in serves no screen reader: the window builds no elements here, and
// the tests drive the window's side through a ScreenReaders of their own.
std::unique_ptr<ScreenReaders> serve_screen_readers(void*, const std::function<void()>&, const std::function<void()>&) {
    return nullptr;
}

}  // namespace platform
