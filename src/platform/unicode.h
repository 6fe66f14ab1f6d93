#pragma once
// UTF-8 and UTF-16LE conversions the platform layer shares between its two sides.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool is_valid_utf8(std::string_view text);

// 'A' to 'Z' lowered, every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Code points of UTF-8 text, each invalid sequence replaced by one U+FFFD; and back.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);

// Invalid sequences become U+FFFD, as the system's own conversion does.
std::u16string utf8_to_utf16(std::string_view text);

// The text as UTF-16LE code units with one terminating NUL, as REG_SZ stores it.
std::vector<std::uint8_t> utf16le_with_nul(std::string_view text);

}  // namespace platform
