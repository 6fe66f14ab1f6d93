// What the program search asks of the system. The stand-in's system folder holds
// only its built-in programs, so there is none to search.

#include <sys/stat.h>

#include "platform/platform.h"

namespace platform {

std::optional<std::string> system_folder() { return std::nullopt; }

bool is_file(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    struct stat info {};
    return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform
