// The stand-in's whole-file read. A backslash in the path separates components
// as it does on Windows.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace platform {

// Reads in chunks until read returns zero rather than asking for a size beforehand, retries calls
// a signal interrupts, and returns either all the bytes or the system's error text, never a part.
Outcome<std::vector<std::uint8_t>> read_file(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    int fd = -1;
    do {
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failure{error_description(static_cast<std::uint32_t>(errno))};
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Kept before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return Failure{error_description(static_cast<std::uint32_t>(error))};
        }
        // End of file; an empty file gives an empty vector, not a failure.
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return bytes;
}

}  // namespace platform
