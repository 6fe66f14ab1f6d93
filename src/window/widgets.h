#pragma once
// Small drawing pieces shared by the screens.

#include <string_view>

#include <imgui.h>

#include "window/theme.h"

// Moves a column on by `points` beyond the theme's gap.
void add_space(float points);
// Puts the next item to the right of the last one, `space` points beyond the gap.
void next_in_row(float space = 0);

// One line of text in the window's proportional face.
void label(std::string_view text, const Fonts& fonts, TextSize size, Colour colour);
// The same, wrapping at the right edge of the current column.
void wrapped_label(std::string_view text, const Fonts& fonts, TextSize size, Colour colour);
ImVec2 text_size(std::string_view text, const Fonts& fonts, TextSize size);

// A button filled with the accent colour in every state, text in `button_text`.
// With `enabled` false it is drawn faded and ignores the pointer and the keyboard.
bool accent_button(const char* id_and_text, const Fonts& fonts, ImVec2 min_size, float rounding, bool enabled);

// A check box that only shows a value; clicks belong to whatever it sits in.
// `hovered` and `pressed` pick its look.
void check_box_mark(ImVec2 top_left, bool ticked, bool hovered, bool pressed);

// An activity indicator `height` points high that keeps the window redrawing.
void spinner(float height, Colour colour);

// Horizontal strip `height` points high with a 1-point line along its middle.
void separator_strip(float height, Colour colour);
