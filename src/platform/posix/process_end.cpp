// How the program ends once its window has closed: at once, every thread with it,
// without static destructors or exit handlers running under a worker's feet.

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void end_process(int code) { std::_Exit(code); }

}  // namespace platform
