// Large pages on Windows need the lock-pages privilege, which a per-user installer
// does not hold; the hint does nothing here.

#include "platform/platform.h"

namespace platform {

void prefer_large_pages(void*, std::size_t) {}

}  // namespace platform
