// Lower-casing through the system's own case mapping.

#include <windows.h>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "platform/windows/wide.h"

namespace platform {

std::string to_lower(std::string_view text) {
    // The shared decoder, so that invalid input is replaced the same way on both platforms.
    const std::u16string units = utf8_to_utf16(text);
    if (units.empty()) {
        return {};
    }
    std::wstring wide(units.begin(), units.end());
    const int size = static_cast<int>(wide.size());
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.c_str(), size, nullptr, 0, nullptr, nullptr, 0);
    if (length <= 0) {
        return win::narrow(wide);
    }
    std::wstring lowered(static_cast<std::size_t>(length), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.c_str(), size, lowered.data(), length, nullptr, nullptr,
                  0);
    return win::narrow(lowered);
}

}  // namespace platform
