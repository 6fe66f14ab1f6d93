// Cursor's install script, read as text and never run by this program.

#include "cursor/install_script.h"

#include <array>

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

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits ¹ ² ³),
// CONIN$ and CONOUT$: Windows opens the device for any of them, whatever follows
// after a dot and whatever the letter case.
bool is_device_name(std::string_view name) {
    std::string stem;
    for (char c : name.substr(0, name.find('.'))) {
        stem += ascii_upper(c);
    }
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : plain) {
        if (stem == device) {
            return true;
        }
    }
    if (stem.starts_with("COM") || stem.starts_with("LPT")) {
        const std::string_view number = std::string_view(stem).substr(3);
        const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
        const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
        return digit || superscript;
    }
    return false;
}

}  // namespace

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !is_device_name(name);
}
