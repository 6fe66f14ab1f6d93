#pragma once
// Small drawing pieces shared by the screens.

#include <string_view>

#include <imgui.h>

#include "window/fonts.h"
#include "window/keyboard_focus.h"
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

// Lines and fills that land on whole pixels at the display's scale, so that a
// 1-point line is one sharp row of pixels (whole pixels at scales of 2 and more)
// rather than two rows at half strength. Rectangles are snapped to the pixel grid.
float pixels_per_point();
void crisp_fill(ImDrawList* draw, ImVec2 min, ImVec2 max, Colour colour, float rounding);
// A 1-point outline just inside the rectangle's edges.
void crisp_outline(ImDrawList* draw, ImVec2 min, ImVec2 max, Colour colour, float rounding);

// The keyboard's focus ring: 1 point of the accent just outside the rectangle.
void focus_ring(ImVec2 min, ImVec2 max, float rounding, const Palette& palette);

// A button in the palette's button colours in every state; hovered it grows by 1
// point with the hovered outline, pressed it grows with the pressed one. With
// `enabled` false it is drawn in the unavailable colours and ignores the pointer
// and the keyboard. True when clicked or activated with the keyboard.
bool accent_button(const char* id_and_text, const Fonts& fonts, ImVec2 min_size, float rounding, bool enabled,
                   KeyboardFocus& focus, const Palette& palette);

// A text that acts as a button: `idle` colour, `hovered` while the pointer is on it.
bool text_button(const char* id, std::string_view text, const Fonts& fonts, TextSize size, Colour idle, Colour hovered,
                 KeyboardFocus& focus, const Palette& palette);

// A check box that only shows a value; clicks belong to whatever it sits in.
// `hovered` and `pressed` pick its look.
void check_box_mark(ImVec2 top_left, bool ticked, bool hovered, bool pressed, const Palette& palette);

// An activity indicator `height` points high.
void spinner(float height, Colour colour);

// Horizontal strip `height` points high with a 1-point line along its middle.
void separator_strip(float height, Colour colour);
