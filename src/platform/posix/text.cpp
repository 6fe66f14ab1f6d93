// Lower-casing through the C library's UTF-8 locale, which carries the case
// mapping of all of Unicode.

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

std::string to_lower(std::string_view text) {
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
