#include "window/widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

void next_in_row(float space) { ImGui::SameLine(0, theme::item_gap.x + space); }

ImVec2 text_size(std::string_view text, const Fonts& fonts, TextSize size) {
    ImFont* font = fonts.get(size);
    const float pixels = font->FontSize * font->Scale;
    return font->CalcTextSizeA(pixels, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void label(std::string_view text, const Fonts& fonts, TextSize size, Colour colour) {
    ImGui::PushFont(fonts.get(size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void wrapped_label(std::string_view text, const Fonts& fonts, TextSize size, Colour colour) {
    ImGui::PushTextWrapPos(0.0f);
    label(text, fonts, size, colour);
    ImGui::PopTextWrapPos();
}

bool accent_button(const char* id_and_text, const Fonts& fonts, ImVec2 min_size, float rounding, bool enabled) {
    const char* text_end = ImGui::FindRenderedTextEnd(id_and_text);
    const std::string_view text(id_and_text, static_cast<std::size_t>(text_end - id_and_text));
    const ImVec2 text_extent = text_size(text, fonts, TextSize::s15);
    const ImVec2 size{std::max(min_size.x, text_extent.x + 2 * theme::button_padding.x),
                      std::max(min_size.y, text_extent.y + 2 * theme::button_padding.y)};

    if (!enabled) ImGui::BeginDisabled();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id_and_text, size);
    if (!enabled) ImGui::EndDisabled();

    const Colour fill = enabled ? palette::accent : disabled(palette::accent);
    const Colour ink = enabled ? palette::button_text : disabled(palette::button_text);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(top_left, {top_left.x + size.x, top_left.y + size.y}, to_imgui_u32(fill), rounding);
    ImFont* font = fonts.get(TextSize::s15);
    draw->AddText(font, font->FontSize * font->Scale,
                  {top_left.x + (size.x - text_extent.x) / 2, top_left.y + (size.y - text_extent.y) / 2},
                  to_imgui_u32(ink), text.data(), text.data() + text.size());
    return clicked && enabled;
}

void check_box_mark(ImVec2 top_left, bool ticked, bool hovered, bool pressed) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float grow = (hovered || pressed) ? theme::growth : 0.0f;
    const ImVec2 min{top_left.x - grow, top_left.y - grow};
    const ImVec2 max{top_left.x + theme::check_box_size + grow, top_left.y + theme::check_box_size + grow};

    const Colour fill = pressed ? palette::accent : hovered ? theme::hovered_fill : theme::idle_fill;
    draw->AddRectFilled(min, max, to_imgui_u32(fill), theme::corner_radius);
    if (pressed) {
        draw->AddRect(min, max, to_imgui_u32(palette::strong_text), theme::corner_radius, 0, 1.0f);
    } else if (hovered) {
        draw->AddRect(min, max, to_imgui_u32(theme::hovered_outline), theme::corner_radius, 0, 1.0f);
    }
    if (!ticked) return;

    const Colour stroke = pressed ? palette::strong_text : hovered ? Colour{240, 240, 240} : Colour{180, 180, 180};
    const float width = pressed ? 2.0f : hovered ? 1.5f : 1.0f;
    const float inset = (theme::check_box_size - theme::check_mark_area) / 2;
    const ImVec2 area{top_left.x + inset, top_left.y + inset};
    const float side = theme::check_mark_area;
    const ImVec2 mark[] = {
        {area.x, area.y + side * 0.5f},
        {area.x + side * 0.4f, area.y + side},
        {area.x + side, area.y},
    };
    draw->AddPolyline(mark, 3, to_imgui_u32(stroke), 0, width);
}

void spinner(float height, Colour colour) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    ImGui::Dummy({height, height});
    const float radius = height / 2 - 2;
    const ImVec2 centre{top_left.x + height / 2, top_left.y + height / 2};
    const double time = ImGui::GetTime();
    const float start = static_cast<float>(std::fmod(time * 4.0, 2 * IM_PI));
    const float sweep = IM_PI * (0.6f + 0.4f * static_cast<float>(std::sin(time * 2.0)));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + sweep, 24);
    draw->PathStroke(to_imgui_u32(colour), 0, 2.0f);
}

void separator_strip(float height, Colour colour) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({width, height});
    const float y = std::floor(top_left.y + height / 2) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine({top_left.x, y}, {top_left.x + width, y}, to_imgui_u32(colour), 1.0f);
}
