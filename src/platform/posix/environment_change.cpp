// The stand-in's environment lives in its registry file only: nobody to tell.

#include "platform/platform.h"

namespace platform {

void announce_environment_change() {}

}  // namespace platform
