#include "window/theme.h"

#include <cmath>

#include "embedded.h"

ImVec4 to_imgui(Colour c) {
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = c.a / 255.0f;
    auto channel = [alpha](std::uint8_t v) { return std::fmin(1.0f, v / 255.0f / alpha); };
    return {channel(c.r), channel(c.g), channel(c.b), alpha};
}

ImU32 to_imgui_u32(Colour c) { return ImGui::ColorConvertFloat4ToU32(to_imgui(c)); }

float points(TextSize size) {
    static constexpr float sizes[] = {11.5f, 12, 13, 14, 14.5f, 15, 16, 19, 21, 23};
    return sizes[static_cast<int>(size)];
}

Colour disabled(Colour c) {
    auto fade = [](std::uint8_t v, std::uint8_t to) { return static_cast<std::uint8_t>((v + to) / 2); };
    return {fade(c.r, theme::disabled_fade.r), fade(c.g, theme::disabled_fade.g),
            fade(c.b, theme::disabled_fade.b), c.a};
}

namespace {

const ImWchar* glyph_ranges() {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF,  // Basic Latin and Latin-1
        0x2009, 0x2009,  // thin space, between the letters of a group heading
        0x2014, 0x2014,  // em dash
        0xFFFD, 0xFFFD,  // stands in for anything else
        0,
    };
    return ranges;
}

ImFont* add_face(const unsigned char* data, std::size_t size, float pixels) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig config;
    // The atlas must not free bytes that live in the executable.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    config.OversampleV = 1;
    ImFont* font = nullptr;
    if (size > 0) {
        font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                              &config, glyph_ranges());
    }
    if (!font) {
        ImFontConfig fallback;
        fallback.SizePixels = pixels;
        font = io.Fonts->AddFontDefault(&fallback);
    }
    return font;
}

}  // namespace

Fonts load_fonts(float scale) {
    Fonts fonts;
    for (int i = 0; i < static_cast<int>(TextSize::count); ++i) {
        const float pixels = points(static_cast<TextSize>(i)) * scale;
        fonts.proportional[i] = add_face(embedded_proportional_font, embedded_proportional_font_size, pixels);
        fonts.proportional[i]->Scale = 1.0f / scale;
    }
    fonts.monospace = add_face(embedded_monospace_font, embedded_monospace_font_size, 13 * scale);
    fonts.monospace->Scale = 1.0f / scale;
    ImGui::GetIO().FontDefault = fonts.get(TextSize::s14_5);
    return fonts;
}

void apply_theme() {
    ImGuiStyle style;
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
    colours[ImGuiCol_Text] = to_imgui(palette::text);
    colours[ImGuiCol_WindowBg] = to_imgui(palette::background);
    colours[ImGuiCol_ChildBg] = to_imgui(Colour{0, 0, 0, 0});
    colours[ImGuiCol_PopupBg] = to_imgui(palette::background);
    colours[ImGuiCol_Border] = to_imgui(palette::outline);
    colours[ImGuiCol_Separator] = to_imgui(palette::outline);
    colours[ImGuiCol_FrameBg] = to_imgui(theme::idle_fill);
    colours[ImGuiCol_FrameBgHovered] = to_imgui(theme::hovered_fill);
    colours[ImGuiCol_FrameBgActive] = to_imgui(palette::accent);
    colours[ImGuiCol_Button] = to_imgui(theme::idle_fill);
    colours[ImGuiCol_ButtonHovered] = to_imgui(theme::hovered_fill);
    colours[ImGuiCol_ButtonActive] = to_imgui(palette::accent);
    colours[ImGuiCol_CheckMark] = to_imgui(palette::strong_text);
    colours[ImGuiCol_ScrollbarBg] = to_imgui(palette::deep_background);
    colours[ImGuiCol_ScrollbarGrab] = to_imgui(theme::idle_fill);
    colours[ImGuiCol_ScrollbarGrabHovered] = to_imgui(theme::hovered_fill);
    colours[ImGuiCol_ScrollbarGrabActive] = to_imgui(palette::accent);
    colours[ImGuiCol_TextSelectedBg] = to_imgui(theme::selection_fill);
    colours[ImGuiCol_NavHighlight] = to_imgui(palette::accent);

    ImGui::GetStyle() = style;
}
