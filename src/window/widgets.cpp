/*
 * Lays out and paints the window's small pieces by hand on Dear ImGui's draw list. A button
 * registers with the keyboard focus, lets an invisible ImGui item reserve its space and test the
 * pointer, then paints over that space. The FocusState taken before the item says whether to draw
 * the ring and whether the keyboard activated the button; a click is reported back with the same
 * state. Rectangles go through crisp_fill and crisp_outline, which snap to the pixel grid at the
 * display's scale, while text, the tick and the spinner are drawn unsnapped.
 */
#include "window/widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// An explicit spacing replaces the style's own, so the theme's gap is added here: a `space` of 3
// leaves 9 + 3 = 12 points.
void next_in_row(float space) { ImGui::SameLine(0, theme::item_gap.x + space); }

ImVec2 text_size(std::string_view text, const Fonts& fonts, TextSize size) {
    ImFont* font = fonts.get(size);
    // The buttons pass this same product to AddText, so what is measured here matches what they
    // draw.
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
    // 0 wraps at the edge of the content region; TextUnformatted inside label honours the pushed
    // position.
    ImGui::PushTextWrapPos(0.0f);
    label(text, fonts, size, colour);
    ImGui::PopTextWrapPos();
}

// Callers divide by this, so it is kept from falling to 0.
float pixels_per_point() { return std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f); }

namespace {

// A 1-point line in whole pixels, given in points.
float line_width(float scale) { return std::max(1.0f, std::floor(scale + 0.01f)) / scale; }

// Rounds in pixels, then goes back to points: at a scale of 1.5, 10.3 points are 15.45 pixels,
// which become 15, or 10 points.
ImVec2 snapped(ImVec2 at, float scale) { return {std::round(at.x * scale) / scale, std::round(at.y * scale) / scale}; }

// Anti-aliased edges one pixel wide, not one point: at 150 % a point-wide fringe
// smears every edge over two pixels.
class PixelFringe {
public:
    // The draw list measures its fringe in points, so 1 / scale of them is one pixel.
    PixelFringe(ImDrawList* draw, float scale) : draw_(draw), saved_(draw->_FringeScale) {
        draw->_FringeScale = 1.0f / scale;
    }
    // The window's draw list is shared with whatever is drawn next, which must find its own fringe
    // again.
    ~PixelFringe() { draw_->_FringeScale = saved_; }
    // A copy would put the saved value back a second time, perhaps in the middle of another
    // drawing.
    PixelFringe(const PixelFringe&) = delete;
    PixelFringe& operator=(const PixelFringe&) = delete;

private:
    ImDrawList* draw_;
    float saved_;
};

}  // namespace

void crisp_fill(ImDrawList* draw, ImVec2 min, ImVec2 max, Colour colour, float rounding) {
    const float scale = pixels_per_point();
    // Has to live across the draw call, since the fringe is built into the vertices as they are
    // added.
    PixelFringe fringe(draw, scale);
    draw->AddRectFilled(snapped(min, scale), snapped(max, scale), to_imgui_u32(colour), rounding);
}

void crisp_outline(ImDrawList* draw, ImVec2 min, ImVec2 max, Colour colour, float rounding) {
    const float scale = pixels_per_point();
    // One pixel at a scale of 1.5 (0.67 points), two at 2. The small allowance in line_width lets
    // a scale such as 1.995 count as 2.
    const float width = line_width(scale);
    const ImVec2 a = snapped(min, scale);
    const ImVec2 b = snapped(max, scale);
    // The stroke's middle half a line in from the edge: its pixels fill whole rows.
    const float half = width / 2;
    PixelFringe fringe(draw, scale);
    // The path is the stroke's middle, so its radius shrinks by the same half line to give the
    // outer edge the radius asked for: 7 becomes 6.5 for a 1-point line. The floor of 0 keeps
    // square corners from going negative.
    draw->PathRect({a.x + half, a.y + half}, {b.x - half, b.y - half}, std::max(rounding - half, 0.0f));
    draw->PathStroke(to_imgui_u32(colour), ImDrawFlags_Closed, width);
}

// crisp_outline draws inside its rectangle, so the rectangle is first widened by one line to put
// the ring just outside. The radius grows by as much, which keeps the two curves concentric.
void focus_ring(ImVec2 min, ImVec2 max, float rounding, const Palette& palette) {
    const float width = line_width(pixels_per_point());
    const ImVec2 outer_min{min.x - width, min.y - width};
    const ImVec2 outer_max{max.x + width, max.y + width};
    // Cards span their scroll area's full width: the ring may reach past its sides.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    // Not intersected with the current clip (the final false), or the widening would be cut off
    // again. Top and bottom stay as they are, so a ring scrolled partly out of view is still cut
    // there.
    ImGui::PushClipRect({std::min(clip.Min.x, outer_min.x), clip.Min.y},
                        {std::max(clip.Max.x, outer_max.x), clip.Max.y}, false);
    crisp_outline(ImGui::GetWindowDrawList(), outer_min, outer_max, palette.accent, rounding + width);
    ImGui::PopClipRect();
}

bool accent_button(const char* id_and_text, const Fonts& fonts, ImVec2 min_size, float rounding, bool enabled,
                   KeyboardFocus& focus, const Palette& palette) {
    // What follows "##" belongs to the ID only: it is neither measured nor drawn, but
    // InvisibleButton gets the whole string, so buttons with equal texts can have different IDs.
    const char* text_end = ImGui::FindRenderedTextEnd(id_and_text);
    const std::string_view text(id_and_text, static_cast<std::size_t>(text_end - id_and_text));
    const ImVec2 text_extent = text_size(text, fonts, TextSize::s15);
    // A text 60 points wide needs 60 + 2 * 18 = 96 points; `min_size` counts only where it is
    // larger.
    const ImVec2 size{std::max(min_size.x, text_extent.x + 2 * theme::button_padding.x),
                      std::max(min_size.y, text_extent.y + 2 * theme::button_padding.y)};

    const FocusState state = focus_stop(focus, enabled, false);
    if (!enabled) ImGui::BeginDisabled();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id_and_text, size);
    // Both queries are about the last item, so they must come before any other item is submitted.
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool held = enabled && ImGui::IsItemActive();
    if (!enabled) ImGui::EndDisabled();
    if (clicked && enabled) focus_clicked(focus, state);

    const Colour fill = enabled ? palette.button_fill : palette.unavailable_button_fill;
    const Colour ink = enabled ? palette.button_text : palette.unavailable_button_text;
    const Colour edge = enabled ? palette.button_edge : palette.unavailable_button_edge;
    // Only the painting grows. The item keeps `size`, so neighbours do not move and the area under
    // the pointer does not change.
    const float grow = (hovered || held) ? theme::growth : 0.0f;
    const ImVec2 min{top_left.x - grow, top_left.y - grow};
    const ImVec2 max{top_left.x + size.x + grow, top_left.y + size.y + grow};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    crisp_fill(draw, min, max, fill, rounding + grow);
    // Held is tested first because a pressed button is usually hovered too.
    if (held) {
        crisp_outline(draw, min, max, palette.pressed_outline, rounding + grow);
    } else if (hovered) {
        crisp_outline(draw, min, max, palette.hovered_outline, rounding + grow);
    } else if (edge.a != 0) {
        crisp_outline(draw, min, max, edge, rounding);
    }
    ImFont* font = fonts.get(TextSize::s15);
    // Centred in the ungrown rectangle, so the text stays still while the button grows around it.
    draw->AddText(font, font->FontSize * font->Scale,
                  {top_left.x + (size.x - text_extent.x) / 2, top_left.y + (size.y - text_extent.y) / 2},
                  to_imgui_u32(ink), text.data(), text.data() + text.size());
    // Outside the largest the button grows to.
    if (state.ring) {
        focus_ring({top_left.x - theme::growth, top_left.y - theme::growth},
                   {top_left.x + size.x + theme::growth, top_left.y + size.y + theme::growth}, rounding + theme::growth,
                   palette);
    }
    return enabled && (clicked || state.activated);
}

// The area that takes the pointer is exactly the text's extent. `text` must not be empty, as
// InvisibleButton asserts that its size is not zero.
bool text_button(const char* id, std::string_view text, const Fonts& fonts, TextSize size, Colour idle,
                 Colour hovered_colour, KeyboardFocus& focus, const Palette& palette) {
    const FocusState state = focus_stop(focus, true, false);
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 extent = text_size(text, fonts, size);
    const bool clicked = ImGui::InvisibleButton(id, extent);
    const bool hovered = ImGui::IsItemHovered();
    if (clicked) focus_clicked(focus, state);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImFont* font = fonts.get(size);
    ImGui::GetWindowDrawList()->AddText(font, font->FontSize * font->Scale, top_left,
                                        to_imgui_u32(hovered ? hovered_colour : idle), text.data(),
                                        text.data() + text.size());
    if (state.ring) {
        constexpr float margin = 3;
        focus_ring({top_left.x - margin, top_left.y - margin},
                   {top_left.x + extent.x + margin, top_left.y + extent.y + margin}, 4, palette);
    }
    return clicked || state.activated;
}

// Submits no item and leaves the layout cursor alone: the caller reserves the space and works out
// the states.
void check_box_mark(ImVec2 top_left, bool ticked, bool hovered, bool pressed, const Palette& palette) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float grow = (hovered || pressed) ? theme::growth : 0.0f;
    const ImVec2 min{top_left.x - grow, top_left.y - grow};
    const ImVec2 max{top_left.x + theme::check_box_size + grow, top_left.y + theme::check_box_size + grow};

    const Colour fill = pressed ? palette.pressed_fill : hovered ? palette.hovered_fill : palette.idle_fill;
    crisp_fill(draw, min, max, fill, theme::corner_radius);
    if (pressed) {
        crisp_outline(draw, min, max, palette.pressed_outline, theme::corner_radius);
    } else if (hovered) {
        crisp_outline(draw, min, max, palette.hovered_outline, theme::corner_radius);
    } else if (palette.check_box_edge.a != 0) {
        crisp_outline(draw, min, max, palette.check_box_edge, theme::corner_radius);
    }
    if (!ticked) return;

    const Colour stroke = pressed ? palette.pressed_tick : hovered ? palette.hovered_tick : palette.tick;
    const float width = pressed ? 2.0f : hovered ? 1.5f : 1.0f;
    const float inset = (theme::check_box_size - theme::check_mark_area) / 2;
    const ImVec2 area{top_left.x + inset, top_left.y + inset};
    const float side = theme::check_mark_area;
    // From the left edge's middle down to the bottom, then up to the top right corner: (0, 5.5),
    // (4.4, 11) and (11, 0) within the 11-point area, which sits (18 - 11) / 2 = 3.5 points inside
    // the box.
    const ImVec2 mark[] = {
        {area.x, area.y + side * 0.5f},
        {area.x + side * 0.4f, area.y + side},
        {area.x + side, area.y},
    };
    draw->AddPolyline(mark, 3, to_imgui_u32(stroke), 0, width);
}

void spinner(float height, Colour colour) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    // Moves the layout cursor, so the position is read before it.
    ImGui::Dummy({height, height});
    // Leaves room for the 2-point stroke: a height of 20 gives a radius of 8. The height must be
    // over 4 for anything to show.
    const float radius = height / 2 - 2;
    const ImVec2 centre{top_left.x + height / 2, top_left.y + height / 2};
    const double time = ImGui::GetTime();
    // 4 radians a second, a turn in about 1.6 seconds. The remainder is taken in double, so a long
    // uptime does not make the float angle jerky.
    const float start = static_cast<float>(std::fmod(time * 4.0, 2 * IM_PI));
    // The arc's length swings between 0.2 and 1.0 times pi, that is 36 to 180 degrees.
    const float sweep = IM_PI * (0.6f + 0.4f * static_cast<float>(std::sin(time * 2.0)));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + sweep, 24);
    draw->PathStroke(to_imgui_u32(colour), 0, 2.0f);
}

void separator_strip(float height, Colour colour) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({width, height});
    // One pixel row (whole rows at 200 % and more) across the strip's middle.
    const float scale = pixels_per_point();
    // Rounded down to a pixel row: at a scale of 1.5, a middle of 13.5 points is pixel 20.25, so
    // the line fills row 20. Both edges are then on the grid and crisp_fill's snapping leaves them
    // there.
    const float row = std::floor((top_left.y + height / 2) * scale) / scale;
    crisp_fill(ImGui::GetWindowDrawList(), {top_left.x, row}, {top_left.x + width, row + line_width(scale)}, colour, 0);
}
