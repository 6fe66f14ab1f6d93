#pragma once
// The first screen: the plugin targets and the agents as cards the user ticks.

#include <functional>
#include <string_view>

#include <imgui.h>

#include "window/app_state.h"

// A group heading, its letters joined by thin spaces.
void section_heading(std::string_view title, const Fonts& fonts, const Palette& palette);

// The frame cards and the log box are drawn in: margins 13 × 9, corner radius 10,
// a 1-point outline. `contents` is drawn inside, given the inner width; the frame
// spans the available width. Returns the frame's outer rectangle.
struct FrameRect {
    ImVec2 min;
    ImVec2 max;
};
FrameRect card_frame(Colour fill, Colour outline, const std::function<void(float inner_width)>& contents);

// The pill that says whether a row was found.
void status_badge(std::string_view text, Colour colour, const Fonts& fonts, const Palette& palette);
ImVec2 status_badge_size(std::string_view text, const Fonts& fonts);

// One card; a click anywhere on it (check box included) or keyboard activation
// flips the row's ticked flag once. Returns the card's rectangle.
FrameRect choice_card(ChoiceRow& row, std::string_view name, const Fonts& fonts, KeyboardFocus& focus,
                      const Palette& palette);

inline constexpr const char* agent_hint_text =
    "Pick the one you pay for. It is installed and signed in, in its own window.";

std::string_view plugin_row_name(std::uint8_t kind);
std::string_view agent_row_name(std::uint8_t kind);

// The whole screen: a scroll area as wide as the panel above the separator.
void selection_screen(SetupApp& app);
