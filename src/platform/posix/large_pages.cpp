// Transparent huge pages for a large, untouched buffer (Linux's madvise mode).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// Advises the kernel to back the whole pages inside a buffer with huge pages, and ignores the
// answer, since it is only a hint.
void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || data == nullptr) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Both ends round inward: with 4096-byte pages, 10000 bytes at address 5000 give 8192 to
    // 12288.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    if (last > first) ::madvise(static_cast<char*>(data) + (first - begin), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace platform
