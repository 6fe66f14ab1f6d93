// Cursor's install script, read as text and never run by this program.

#include "cursor/install_script.h"

#include "delivery/unpack_zip.h"

std::optional<std::string> script_value(std::string_view script, std::string_view name) {
    const std::size_t start = script.find("$" + std::string(name));
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t open = script.find('\'', start);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t close = script.find('\'', open + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(script.substr(open + 1, close - open - 1));
}

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // One component, then the unpacker's rules: no trailing dot or space, no device name.
    return safe_relative_path(name);
}
