/*
 * Feeds platform::to_lower a table of UTF-8 byte strings and compares the exact bytes that come
 * back.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

// Some literals are split in two because B and b are hex digits and would otherwise extend the
// escape before them.
TEST(ToLower, LowersAllOfUnicodeAndReplacesInvalidBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"AfterFX.exe", "afterfx.exe"},
        {"\xC3\x84\xC3\x96\xC3\x9C BLENDER.EXE", "\xC3\xA4\xC3\xB6\xC3\xBC blender.exe"},  // ÄÖÜ
        {"\xCE\xA3\xCE\x9B", "\xCF\x83\xCE\xBB"},                                          // ΣΛ
        {"\xD0\x96", "\xD0\xB6"},                                                          // Ж
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // a sequence cut short
    };
    for (const auto& [text, lowered] : cases) {
        EXPECT_EQ(platform::to_lower(text), lowered) << text;
    }
}
