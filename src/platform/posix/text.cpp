// Lower-casing through the C library's UTF-8 locale, which carries the case
// mapping of all of Unicode.

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cwctype>
#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

std::string to_lower(std::string_view text) {
    // ASCII needs no tables: the locale (a file of its own to map in) is loaded
    // only for text beyond it.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
        return lower;
    }
    static const locale_t utf8 = [] {
        locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return locale != static_cast<locale_t>(0) ? locale : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    std::u32string code_points = decode_utf8(text);
    for (char32_t& c : code_points) {
        c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    }
    return encode_utf8(code_points);
}

}  // namespace platform
