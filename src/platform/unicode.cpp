// Unicode conversions shared by both platform sides.

#include "platform/unicode.h"

namespace platform {

namespace {

// Decodes one UTF-8 sequence at text[pos]; returns the code point and advances pos,
// or returns -1 (and skips the maximal invalid prefix) for an ill-formed sequence.
long decode_one(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    long code = 0;
    // low and high bound the next continuation byte. The lead byte may narrow them for the second
    // byte only; the loop sets them back to 0x80 and 0xBF for the rest.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF are continuation
    // bytes, so none of them counts as a lead here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // A second byte below 0xA0 would give a code under 0x800, which has a two-byte form.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // Below 0x90 the code would be under 0x10000 and so overlong.
        if (lead == 0xF0) low = 0x90;
        // Above 0x8F the code would pass U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++pos;
        return -1;
    }
    std::size_t i = pos + 1;
    for (int n = 1; n < length; ++n, ++i) {
        // The offending byte is not consumed, so the next call starts on it: E2 82 41 gives -1
        // with pos at 41, then 'A'. Text that ends too early leaves pos at its end.
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            pos = i;
            return -1;
        }
        // For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    pos = i;
    return code;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (decode_one(text, pos) < 0) {
            return false;
        }
    }
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is always enough.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const long code = decode_one(text, pos);
        out += code < 0 ? U'\uFFFD' : static_cast<char32_t>(code);
    }
    return out;
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for all text: even a four-byte sequence becomes only two units.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        long code = decode_one(text, pos);
        if (code < 0) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits
            // 0x200 give 0xDE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::vector<std::uint8_t> utf16le_with_nul(std::string_view text) {
    std::u16string units = utf8_to_utf16(text);
    units += u'\0';
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Low byte first whatever the machine's own order: 0x20AC is stored as AC 20.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

}  // namespace platform
