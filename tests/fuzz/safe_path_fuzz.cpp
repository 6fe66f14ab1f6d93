// Fuzzes the entry-name rule against a lexical resolution of the same name below
// a folder: a name called safe must never resolve outside that folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "delivery/unpack_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!safe_relative_path(name)) return 0;

    if (name.find('\0') != std::string_view::npos) std::abort();
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) std::abort();
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) std::abort();

    std::string posix(name);
    for (char& c : posix) {
        if (c == '\\') c = '/';
    }
    const std::filesystem::path resolved = (std::filesystem::path("/dest/") / posix).lexically_normal();
    const std::string text = resolved.generic_string();
    if (text != "/dest" && text != "/dest/" && !text.starts_with("/dest/")) std::abort();
    return 0;
}
