#pragma once
// The window's dark look: the palette and the theme's sizes.

#include <cstdint>

#include <imgui.h>

// An 8-bit sRGB colour. Translucent colours are kept premultiplied, the way the
// design gives them; `to_imgui` turns them into the straight alpha that Dear
// ImGui's renderer blends, so the pixels on screen come out the same.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    constexpr bool operator==(const Colour&) const = default;
};

namespace palette {
inline constexpr Colour background{13, 13, 18};
inline constexpr Colour deep_background{10, 10, 14};
inline constexpr Colour text{234, 234, 240};
inline constexpr Colour strong_text{255, 255, 255};
inline constexpr Colour muted{139, 143, 158};
inline constexpr Colour accent{192, 132, 252};
inline constexpr Colour title_pink{232, 121, 249};
inline constexpr Colour button_text{20, 10, 30};
inline constexpr Colour outline{42, 43, 54};
inline constexpr Colour card_fill{23, 24, 32};
inline constexpr Colour card_fill_ticked{33, 26, 48};
inline constexpr Colour success{74, 222, 128};
inline constexpr Colour warning{251, 191, 36};
inline constexpr Colour failure{248, 113, 113};
}  // namespace palette

// `c` at `percent` %, premultiplied: every channel, alpha included, scaled.
constexpr Colour at_percent(Colour c, int percent) {
    auto scale = [percent](std::uint8_t v) { return static_cast<std::uint8_t>(v * percent / 100); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

ImVec4 to_imgui(Colour premultiplied);
ImU32 to_imgui_u32(Colour premultiplied);

namespace theme {
inline constexpr Colour idle_fill{36, 37, 48};
inline constexpr Colour hovered_fill{46, 47, 60};
inline constexpr Colour hovered_outline = Colour{115, 79, 151, 153};  // accent at 60 %
inline constexpr Colour selection_fill = Colour{67, 46, 88, 89};      // accent at 35 %
inline constexpr Colour disabled_fade{27, 27, 27};
inline constexpr float corner_radius = 7;
inline const ImVec2 item_gap{9, 7};
inline const ImVec2 button_padding{18, 10};
inline constexpr float min_interact_height = 26;
inline constexpr float check_box_size = 18;
inline constexpr float check_mark_area = 11;
inline constexpr float growth = 1;  // hovered and pressed widgets grow by this on every side
}  // namespace theme

// The toolkit's dark theme with our changes, installed as the current style.
void apply_theme();

// A colour faded the way the toolkit draws a disabled widget.
Colour disabled(Colour c);
