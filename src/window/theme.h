#pragma once
// The window's look: its palettes (the dark design, or the user's high-contrast
// scheme) and the theme's sizes.

#include <cstdint>
#include <optional>

#include <imgui.h>

#include "platform/display_colours.h"

// An 8-bit sRGB colour. Translucent colours are kept premultiplied, the way the
// design gives them; `to_imgui` turns them into the straight alpha that Dear
// ImGui's renderer blends, so the pixels on screen come out the same.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    constexpr bool operator==(const Colour&) const = default;
};

// `c` at `percent` %, premultiplied: every channel, alpha included, scaled.
constexpr Colour at_percent(Colour c, int percent) {
    auto scale = [percent](std::uint8_t v) { return static_cast<std::uint8_t>(v * percent / 100); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// A colour faded the way the toolkit draws a disabled widget: halfway to the theme's grey.
constexpr Colour disabled(Colour c) {
    constexpr std::uint8_t grey = 27;
    auto fade = [](std::uint8_t v) { return static_cast<std::uint8_t>((v + grey) / 2); };
    return {fade(c.r), fade(c.g), fade(c.b), c.a};
}

// Every colour the window draws with. Edges with no alpha are not drawn.
struct Palette {
    Colour background;
    Colour deep_background;  // behind the scroll bars
    Colour text;
    Colour strong_text;  // names, the spinner
    Colour muted;        // descriptions, hints, detail lines
    Colour accent;       // step headings, the focus ring
    Colour title;
    Colour outline;  // cards, the log box, separators
    Colour card_fill;
    Colour card_fill_ticked;
    Colour ticked_outline;
    Colour card_hover_veil;       // over an unticked card under the pointer
    Colour hovered_card_outline;  // around it
    Colour badge_edge;            // none: badges are tinted with their text's colour instead
    Colour success;
    Colour warning;
    Colour failure;
    // The accent buttons (Install, Close), and their look while unavailable.
    Colour button_fill;
    Colour button_text;
    Colour button_edge;
    Colour unavailable_button_fill;
    Colour unavailable_button_text;
    Colour unavailable_button_edge;
    Colour hovered_outline;  // around a hovered button or check box
    Colour pressed_outline;
    // The check boxes: idle, hovered and pressed fills; the box's edge; the tick in each state.
    Colour idle_fill;
    Colour hovered_fill;
    Colour pressed_fill;
    Colour check_box_edge;
    Colour tick;
    Colour hovered_tick;
    Colour pressed_tick;
    Colour scroll_grab;
    Colour hovered_scroll_grab;
    Colour selection_fill;  // selected text
    Colour logo_plate;      // behind the logo; none in the dark look, which the logo is made for
    Colour logo_plate_edge;

    constexpr bool operator==(const Palette&) const = default;
};

// The design's dark look.
inline constexpr Palette dark_palette = [] {
    Palette p{};
    p.background = {13, 13, 18};
    p.deep_background = {10, 10, 14};
    p.text = {234, 234, 240};
    p.strong_text = {255, 255, 255};
    p.muted = {139, 143, 158};
    p.accent = {192, 132, 252};
    p.title = {232, 121, 249};
    p.outline = {42, 43, 54};
    p.card_fill = {23, 24, 32};
    p.card_fill_ticked = {33, 26, 48};
    p.ticked_outline = at_percent(p.accent, 55);  // (105, 72, 138, 140)
    p.card_hover_veil = {11, 11, 14, 89};
    p.hovered_card_outline = {0, 0, 0, 0};
    p.badge_edge = {0, 0, 0, 0};
    p.success = {74, 222, 128};
    p.warning = {251, 191, 36};
    p.failure = {248, 113, 113};
    p.button_fill = p.accent;
    p.button_text = {20, 10, 30};
    p.button_edge = {0, 0, 0, 0};
    p.unavailable_button_fill = disabled(p.button_fill);
    p.unavailable_button_text = disabled(p.button_text);
    p.unavailable_button_edge = {0, 0, 0, 0};
    p.hovered_outline = {115, 79, 151, 153};  // accent at 60 %
    p.pressed_outline = p.strong_text;
    p.idle_fill = {36, 37, 48};
    p.hovered_fill = {46, 47, 60};
    p.pressed_fill = p.accent;
    p.check_box_edge = {0, 0, 0, 0};
    p.tick = {180, 180, 180};
    p.hovered_tick = {240, 240, 240};
    p.pressed_tick = p.strong_text;
    p.scroll_grab = p.idle_fill;
    p.hovered_scroll_grab = p.hovered_fill;
    p.selection_fill = {67, 46, 88, 89};  // accent at 35 %
    p.logo_plate = {0, 0, 0, 0};
    p.logo_plate_edge = {0, 0, 0, 0};
    return p;
}();

ImVec4 to_imgui(Colour premultiplied);
ImU32 to_imgui_u32(Colour premultiplied);

namespace theme {
inline constexpr float corner_radius = 7;
inline const ImVec2 item_gap{9, 7};
inline const ImVec2 button_padding{18, 10};
inline constexpr float min_interact_height = 26;
inline constexpr float check_box_size = 18;
inline constexpr float check_mark_area = 11;
inline constexpr float growth = 1;  // hovered and pressed widgets grow by this on every side
}  // namespace theme

// The look made of the user's high-contrast scheme, for low-vision users: only the
// scheme's colours, text in the window's text colour on its background, every
// edge drawn, the accent buttons in the selection's colours, what cannot be used
// in the scheme's grey, and what the pointer is on in its hot-light colour.
Palette high_contrast_palette(const platform::SystemColours& scheme);

// The scheme's look while the system is in high contrast, the dark look otherwise.
Palette palette_for(const std::optional<platform::SystemColours>& high_contrast);

// The toolkit's dark theme with our changes and `palette`'s colours, installed as
// the current style.
void apply_theme(const Palette& palette);
