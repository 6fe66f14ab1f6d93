// Fuzzes the entry-name rule against two views of the same name below a folder:
// a lexical resolution, which a name called safe must never leave, and Windows'
// own handling of each component, which must neither rewrite it (a trailing dot
// or space dropped, a colon opening a stream or naming a drive) nor open a device.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "delivery/unpack_zip.h"
#include "windows_names.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!safe_relative_path(name)) return 0;

    check(name.find('\0') == std::string_view::npos);
    check(name.empty() || (name[0] != '/' && name[0] != '\\'));
    check(name.find(':') == std::string_view::npos);

    std::string posix(name);
    for (char& c : posix) {
        if (c == '\\') c = '/';
    }
    const std::filesystem::path resolved = (std::filesystem::path("/dest/") / posix).lexically_normal();
    const std::string text = resolved.generic_string();
    check(text == "/dest" || text == "/dest/" || text.starts_with("/dest/"));

    for (std::size_t at = 0; at <= posix.size();) {
        const std::size_t end = std::min(posix.find('/', at), posix.size());
        const std::string_view component = std::string_view(posix).substr(at, end - at);
        check(!windows_changes(component));
        at = end + 1;
    }
    return 0;
}
