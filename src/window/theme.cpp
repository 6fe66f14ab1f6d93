#include "window/theme.h"

#include <cmath>

ImVec4 to_imgui(Colour c) {
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = static_cast<float>(c.a) / 255.0f;
    auto channel = [alpha](std::uint8_t v) { return std::fmin(1.0f, static_cast<float>(v) / 255.0f / alpha); };
    return {channel(c.r), channel(c.g), channel(c.b), alpha};
}

ImU32 to_imgui_u32(Colour c) { return ImGui::ColorConvertFloat4ToU32(to_imgui(c)); }

Colour disabled(Colour c) {
    auto fade = [](std::uint8_t v, std::uint8_t to) { return static_cast<std::uint8_t>((v + to) / 2); };
    return {fade(c.r, theme::disabled_fade.r), fade(c.g, theme::disabled_fade.g), fade(c.b, theme::disabled_fade.b),
            c.a};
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
