// What the program search asks of the system: where the system folder is, and
// whether a file is there. Both through the wide-character calls, so that a folder
// named in any script is seen as the user named it.

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

std::optional<std::string> system_folder() { return win::narrow_strict(win::system_folder()); }

bool is_file(std::string_view path) {
    // Asked by name, without opening: a file another program holds without sharing
    // (an antivirus scan, the indexer) still answers.
    const DWORD attributes = GetFileAttributesW(win::long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace platform
