#pragma once
// The window's baked fonts: every text size at the display's scale, with the
// characters the run's messages need, taken from the window's own face where it
// has them and otherwise from a system font that does.

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include <imgui.h>

#include "platform/platform.h"

// The text sizes the window draws, in points. Each is baked into the font atlas.
enum class TextSize : std::uint8_t { s11_5, s12, s12_5, s13, s14, s14_5, s15, s16, s19, s21, s23, count };
float points(TextSize size);

// A system font that draws some of the characters the window's own face lacks.
struct FallbackFace {
    platform::FontFile file;
    std::vector<std::uint8_t> bytes;  // empty when the file could not be read or is no font
    std::set<char32_t> characters;    // what it draws in this window
};

struct Fonts {
    std::array<ImFont*, static_cast<int>(TextSize::count)> proportional{};
    ImFont* monospace = nullptr;

    ImFont* get(TextSize size) const { return proportional[static_cast<int>(size)]; }

    float scale = 0;               // pixels per point the atlas was baked for
    std::set<char32_t> own_extra;  // beyond the base set, drawn by the window's own face
    std::vector<FallbackFace> fallbacks;
    std::set<char32_t> settled;     // beyond the base set, baked or found in no font
    std::size_t messages_seen = 0;  // the run's messages whose characters were looked at
};

// Bakes every size at `scale` pixels per point from the embedded faces, with
// Latin-1, U+2009, U+2014 and U+FFFD. A face that cannot be read falls back to
// Dear ImGui's own font, scaled to the size.
Fonts load_fonts(float scale);

struct SetupApp;

// Between frames, while the atlas may change: bakes the characters of the run's
// new messages that the atlas lacks (a character no font has stays U+FFFD), and
// bakes everything again when the display's scale is no longer the atlas's.
// True when the atlas changed: its texture must be made again.
bool bake_fonts(SetupApp& app, float scale);
