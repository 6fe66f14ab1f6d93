/*
 * Draws the plugin and agent rows as cards in a scroll area and flips a row's ticked flag when its
 * card is clicked or activated from the keyboard. selection_screen passes each row to choice_card,
 * which lays out its contents through card_frame, then puts one invisible button over the result,
 * and last draws the marks that depend on input. The ticked flags live in the app's rows; no state
 * is kept here between frames. Each card's rectangle is recorded with its keyboard stop, which is
 * how a screen reader's request finds it again.
 */
#include "window/selection_screen.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "window/widgets.h"

namespace {

constexpr float card_rounding = 10;
const ImVec2 card_margin{13, 9};

}  // namespace

// A kind other than 0 or 1 gives an empty name; its card is still drawn and can still be ticked.
std::string_view plugin_row_name(std::uint8_t kind) { return kind == 0 ? "After Effects" : kind == 1 ? "Blender" : ""; }

std::string_view agent_row_name(std::uint8_t kind) {
    return kind == 0 ? "Claude Code" : kind == 1 ? "Codex" : kind == 2 ? "Cursor" : "";
}

void section_heading(std::string_view title, const Fonts& fonts, const Palette& palette) {
    std::string spaced;
    // Goes byte by byte, so titles must be ASCII: a longer UTF-8 character would be torn apart by
    // the spaces. "AGENT" becomes 5 letters and 4 spaces of 3 bytes each, 17 bytes.
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (i > 0) spaced += "\xE2\x80\x89";  // U+2009 THIN SPACE
        spaced += title[i];
    }
    add_space(6);
    label(spaced, fonts, TextSize::s11_5, palette.muted);
    add_space(3);
}

FrameRect card_frame(Colour fill, Colour outline, const std::function<void(float inner_width)>& contents) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;

    // The frame's size is known only after its contents are laid out, so they
    // go on the upper channel and the frame is painted underneath afterwards.
    draw->ChannelsSplit(2);
    // Dear ImGui does not allow nested splits of one draw list, so contents must not open another
    // card_frame in the same window. A child window, such as the log box, has a draw list of its
    // own and is not affected.
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({top_left.x + card_margin.x, top_left.y + card_margin.y});
    // The group turns everything contents draws into a single item, whose lower edge then gives
    // the height of the frame.
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 2 * card_margin.x);
    contents(width - 2 * card_margin.x);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const float content_bottom = ImGui::GetItemRectMax().y;

    // With 400 available, the contents get 400 - 26 = 374. If they come out 40 high, the frame is
    // 9 + 40 + 9 = 58 high.
    const FrameRect rect{top_left, {top_left.x + width, content_bottom + card_margin.y}};
    draw->ChannelsSetCurrent(0);
    crisp_fill(draw, rect.min, rect.max, fill, card_rounding);
    crisp_outline(draw, rect.min, rect.max, outline, card_rounding);
    draw->ChannelsMerge();

    // Claims the whole frame as one item. The group ended at the contents, so without this the
    // next item would start inside the bottom margin.
    ImGui::SetCursorScreenPos(top_left);
    ImGui::Dummy({rect.max.x - rect.min.x, rect.max.y - rect.min.y});
    return rect;
}

ImVec2 status_badge_size(std::string_view text, const Fonts& fonts) {
    const ImVec2 extent = text_size(text, fonts, TextSize::s11_5);
    // 9 on each side and 3 above and below; status_badge draws its text at that same offset, so
    // the two must change together.
    return {extent.x + 18, extent.y + 6};
}

void status_badge(std::string_view text, Colour colour, const Fonts& fonts, const Palette& palette) {
    // Colours hold channels already multiplied by alpha, so fading one scales its channels as
    // well: 200 becomes 32. The alpha of 41 below is the same 0.16 of 255.
    auto tint = [](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v * 0.16)), 0, 255));
    };
    const Colour fill{tint(colour.r), tint(colour.g), tint(colour.b), 41};

    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 size = status_badge_size(text, fonts);
    ImGui::Dummy(size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A badge edge with zero alpha means the palette wants a tinted pill. Otherwise only an
    // outline is drawn, as in high contrast, where a faint tint would not be one of the scheme's
    // colours.
    if (palette.badge_edge.a == 0) {
        draw->AddRectFilled(top_left, {top_left.x + size.x, top_left.y + size.y}, to_imgui_u32(fill), 20);
    } else {
        crisp_outline(draw, top_left, {top_left.x + size.x, top_left.y + size.y}, palette.badge_edge, size.y / 2);
    }
    ImFont* font = fonts.get(TextSize::s11_5);
    // AddText with an explicit size does not apply the font's scale itself, hence the
    // multiplication.
    draw->AddText(font, font->FontSize * font->Scale, {top_left.x + 9, top_left.y + 3}, to_imgui_u32(colour),
                  text.data(), text.data() + text.size());
}

FrameRect choice_card(ChoiceRow& row, std::string_view name, const Fonts& fonts, KeyboardFocus& focus,
                      const Palette& palette) {
    // The button below is called "card" on every row; the description's text keeps the ids apart,
    // so it must differ between rows.
    ImGui::PushID(row.description);
    // The frame is painted before the click is known, so its colours follow the flag as it stood.
    // After a flip the check box changes in this frame, the fill and outline in the next.
    const bool ticked_at_start = row.ticked;
    const Colour fill = ticked_at_start ? palette.card_fill_ticked : palette.card_fill;
    const Colour outline = ticked_at_start ? palette.ticked_outline : palette.outline;

    // Set inside the lambda and used after it: the check box is drawn only once the button has
    // told whether the card was clicked.
    ImVec2 box_at{};
    const FrameRect rect = card_frame(fill, outline, [&](float inner_width) {
        const ImVec2 row_top = ImGui::GetCursorScreenPos();
        const ImVec2 name_size = text_size(name, fonts, TextSize::s14_5);
        const ImVec2 description_size = text_size(row.description, fonts, TextSize::s12);
        const float column_height = name_size.y + 2 + description_size.y;
        // The tallest part sets the height, and centred places the others around its middle: a
        // badge 20 high in a row of 40 starts 10 down.
        const float row_height = std::max({column_height, theme::check_box_size, theme::min_interact_height});
        auto centred = [&](float height) { return row_top.y + (row_height - height) / 2; };

        // Check box, 1 point in from the frame's margin.
        box_at = {row_top.x + 1, std::floor(centred(theme::check_box_size))};
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float column_x = box_at.x + theme::check_box_size + theme::item_gap.x + 3;

        // Name above description, 2 points apart.
        ImFont* name_font = fonts.get(TextSize::s14_5);
        ImFont* description_font = fonts.get(TextSize::s12);
        const float column_top = centred(column_height);
        draw->AddText(name_font, name_font->FontSize * name_font->Scale, {column_x, column_top},
                      to_imgui_u32(palette.strong_text), name.data(), name.data() + name.size());
        draw->AddText(description_font, description_font->FontSize * description_font->Scale,
                      {column_x, column_top + name_size.y + 2}, to_imgui_u32(palette.muted), row.description);

        // From the right edge leftwards: the badge, then the detail.
        const std::string_view badge = row.found ? "installed" : "not found";
        const ImVec2 badge_size = status_badge_size(badge, fonts);
        const float right = row_top.x + inner_width;
        ImGui::SetCursorScreenPos({right - badge_size.x, centred(badge_size.y)});
        status_badge(badge, row.found ? palette.success : palette.muted, fonts, palette);
        if (!row.detail.empty()) {
            const ImVec2 detail_size = text_size(row.detail, fonts, TextSize::s11_5);
            ImFont* detail_font = fonts.get(TextSize::s11_5);
            draw->AddText(detail_font, detail_font->FontSize * detail_font->Scale,
                          {right - badge_size.x - theme::item_gap.x - detail_size.x, centred(detail_size.y)},
                          to_imgui_u32(palette.muted), row.detail.c_str());
        }
        // The badge moved the cursor, and text drawn straight to the draw list takes no room in
        // the layout. This item gives the group its full width and height.
        ImGui::SetCursorScreenPos(row_top);
        ImGui::Dummy({inner_width, row_height});
    });

    // The whole card, frame included, is one click target, and one keyboard stop.
    const FocusState state = focus_stop(focus, true, true);
    // The button covers the rectangle card_frame has already claimed, so the cursor ends where it
    // was and the next card does not shift.
    ImGui::SetCursorScreenPos(rect.min);
    const ImVec2 size{rect.max.x - rect.min.x, rect.max.y - rect.min.y};
    const bool clicked = ImGui::InvisibleButton("card", size);
    if (clicked) focus_clicked(focus, state);
    // One condition for both inputs: a click and a key press in the same frame flip the flag once
    // instead of cancelling out.
    if (clicked || state.activated) row.ticked = !row.ticked;
    if (state.moved_here) {
        ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(rect.min, rect.max), ImGuiScrollFlags_KeepVisibleEdgeY);
    }
    // Both queries refer to the last item, so they must follow the invisible button before
    // anything else is submitted.
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();

    const ImVec2 box_max{box_at.x + theme::check_box_size, box_at.y + theme::check_box_size};
    const bool over_box = hovered && ImGui::IsMouseHoveringRect(box_at, box_max);
    check_box_mark(box_at, row.ticked, over_box, over_box && held, palette);

    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Painted after the contents, so the veil lies over the text too; a ticked card keeps its
        // own fill unchanged.
        if (!row.ticked)
            crisp_fill(ImGui::GetWindowDrawList(), rect.min, rect.max, palette.card_hover_veil, card_rounding);
        if (palette.hovered_card_outline.a != 0) {
            crisp_outline(ImGui::GetWindowDrawList(), rect.min, rect.max, palette.hovered_card_outline, card_rounding);
        }
    }
    if (state.ring) focus_ring(rect.min, rect.max, card_rounding, palette);
    ImGui::PopID();
    return rect;
}

void selection_screen(SetupApp& app) {
    const float available = ImGui::GetContentRegionAvail().y;
    // 74 is kept for what lies under the list: 400 available gives 326. From 194 downwards the
    // list stays at 120.
    const float height = std::max(available - 74, 120.0f);
    ImGui::BeginChild("selection", {0, height}, false, 0);

    AccessibleLayout& layout = app.screen_reader.layout;
    // Takes the newest entry in focus.drawn as the card's stop, which holds because choice_card
    // has just registered it and nothing has been drawn since.
    auto card = [&](ChoiceRow& row, std::uint32_t id, std::string_view name) {
        const FrameRect rect = choice_card(row, name, app.fonts, app.focus, app.palette);
        place(layout, id, rect.min, rect.max, static_cast<int>(app.focus.drawn.size()) - 1);
    };
    section_heading("PLUGINS", app.fonts, app.palette);
    place_last_item(layout, accessible_id::plugins_heading);
    for (ChoiceRow& row : app.plugins) card(row, accessible_id::plugin_card(row.kind), plugin_row_name(row.kind));
    add_space(12);
    section_heading("AGENT", app.fonts, app.palette);
    place_last_item(layout, accessible_id::agents_heading);
    label(agent_hint_text, app.fonts, TextSize::s12, app.palette.muted);
    place_last_item(layout, accessible_id::agent_hint);
    add_space(5);
    for (ChoiceRow& row : app.agents) card(row, accessible_id::agent_card(row.kind), agent_row_name(row.kind));
    add_space(4);
    ImGui::Dummy({0, 0});

    ImGui::EndChild();
}
