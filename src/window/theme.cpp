/*
 * Supplies the colours of the window: picks a palette, builds one from the system's colours when
 * high contrast is on, and installs it as Dear ImGui's global style. Colour holds channels
 * multiplied by alpha while Dear ImGui expects them unmultiplied, so colours pass through to_imgui
 * on their way there. apply_theme needs a current Dear ImGui context and has to run again when the
 * palette changes, because the style holds converted copies.
 */
#include "window/theme.h"

#include <cmath>

ImVec4 to_imgui(Colour c) {
    // Fully transparent colours leave here, before the division by alpha below.
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = static_cast<float>(c.a) / 255.0f;
    // Divides the alpha back out: a channel of 32 at alpha 41 gives 32 / 41, about 0.78, close to
    // the 200 / 255 it was faded from. The cap at 1 catches a channel that is larger than its
    // alpha.
    auto channel = [alpha](std::uint8_t v) { return std::fmin(1.0f, static_cast<float>(v) / 255.0f / alpha); };
    return {channel(c.r), channel(c.g), channel(c.b), alpha};
}

ImU32 to_imgui_u32(Colour c) { return ImGui::ColorConvertFloat4ToU32(to_imgui(c)); }

namespace {

Colour opaque(platform::Rgb rgb) {
    // Red is in the high byte and each cast keeps the low eight bits: 0x336699 gives 51, 102, 153.
    // Alpha is left to Colour's default.
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
}

}  // namespace

Palette high_contrast_palette(const platform::SystemColours& scheme) {
    const Colour window = opaque(scheme.window);
    const Colour text = opaque(scheme.window_text);
    const Colour highlight = opaque(scheme.highlight);
    const Colour highlight_text = opaque(scheme.highlight_text);
    const Colour hot = opaque(scheme.hot_light);
    const Colour grey = opaque(scheme.gray_text);
    const Colour face = opaque(scheme.button_face);
    const Colour face_text = opaque(scheme.button_text);

    Palette p{};
    p.background = window;
    p.deep_background = window;
    // A scheme's contrast holds only between its pairs: every line of text is the
    // window's text, whatever its kind; the markers and words still tell them apart.
    p.text = text;
    p.strong_text = text;
    p.muted = text;
    p.title = text;
    p.success = text;
    p.warning = text;
    p.failure = text;
    p.accent = highlight;
    p.outline = text;
    p.card_fill = window;
    p.card_fill_ticked = window;
    p.ticked_outline = highlight;
    p.card_hover_veil = {0, 0, 0, 0};
    // An alpha other than zero switches on the extra outline in choice_card, which marks the
    // hovered card here in place of the transparent veil above.
    p.hovered_card_outline = hot;
    p.badge_edge = text;
    // Fill and text come from one pair of the scheme, as do the idle and pressed fills below with
    // their ticks. Changing one side alone would lose the contrast the scheme provides.
    p.button_fill = highlight;
    p.button_text = highlight_text;
    p.button_edge = highlight_text;
    p.unavailable_button_fill = window;
    p.unavailable_button_text = grey;
    p.unavailable_button_edge = grey;
    p.hovered_outline = hot;
    p.pressed_outline = text;
    p.idle_fill = face;
    p.hovered_fill = face;
    p.pressed_fill = highlight;
    p.check_box_edge = face_text;
    p.tick = face_text;
    p.hovered_tick = face_text;
    p.pressed_tick = highlight_text;
    p.scroll_grab = text;
    p.hovered_scroll_grab = hot;
    p.selection_fill = highlight;
    // The logo's colours are made for the dark background: it keeps a plate of it,
    // edged so that the plate stands out from any scheme's window.
    p.logo_plate = dark_palette.background;
    p.logo_plate_edge = text;
    return p;
}

Palette palette_for(const std::optional<platform::SystemColours>& high_contrast) {
    // No system colours means high contrast is off.
    return high_contrast ? high_contrast_palette(*high_contrast) : dark_palette;
}

void apply_theme(const Palette& palette) {
    // Starts from a fresh style, not the current one, so repeated calls give the same result and
    // nothing carries over from an earlier palette.
    ImGuiStyle style;
    // Comes before the assignments below, which would otherwise be overwritten; colours not named
    // there keep their dark defaults.
    ImGui::StyleColorsDark(&style);

    style.WindowPadding = {0, 0};
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.FrameRounding = theme::corner_radius;
    style.GrabRounding = theme::corner_radius;
    style.ScrollbarRounding = theme::corner_radius;
    style.PopupRounding = theme::corner_radius;
    style.TabRounding = theme::corner_radius;
    style.FramePadding = theme::button_padding;
    style.ItemSpacing = theme::item_gap;
    style.ItemInnerSpacing = theme::item_gap;
    style.FrameBorderSize = 0;
    style.DisabledAlpha = 1.0f;  // disabled colours are faded by hand, towards the theme's grey

    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = to_imgui(palette.text);
    colours[ImGuiCol_WindowBg] = to_imgui(palette.background);
    // Child windows paint no background, so the frame that card_frame fills in the parent window
    // shows through the log box.
    colours[ImGuiCol_ChildBg] = to_imgui(Colour{0, 0, 0, 0});
    colours[ImGuiCol_PopupBg] = to_imgui(palette.background);
    colours[ImGuiCol_Border] = to_imgui(palette.outline);
    colours[ImGuiCol_Separator] = to_imgui(palette.outline);
    colours[ImGuiCol_FrameBg] = to_imgui(palette.idle_fill);
    colours[ImGuiCol_FrameBgHovered] = to_imgui(palette.hovered_fill);
    colours[ImGuiCol_FrameBgActive] = to_imgui(palette.pressed_fill);
    colours[ImGuiCol_Button] = to_imgui(palette.idle_fill);
    colours[ImGuiCol_ButtonHovered] = to_imgui(palette.hovered_fill);
    colours[ImGuiCol_ButtonActive] = to_imgui(palette.pressed_fill);
    colours[ImGuiCol_CheckMark] = to_imgui(palette.strong_text);
    colours[ImGuiCol_ScrollbarBg] = to_imgui(palette.deep_background);
    colours[ImGuiCol_ScrollbarGrab] = to_imgui(palette.scroll_grab);
    colours[ImGuiCol_ScrollbarGrabHovered] = to_imgui(palette.hovered_scroll_grab);
    colours[ImGuiCol_ScrollbarGrabActive] = to_imgui(palette.accent);
    colours[ImGuiCol_TextSelectedBg] = to_imgui(palette.selection_fill);
    colours[ImGuiCol_NavHighlight] = to_imgui(palette.accent);

    // Replaces the whole style at once, including sizes, so any scaling or change made to the
    // previous style is lost and must be applied again afterwards.
    ImGui::GetStyle() = style;
}
