#pragma once
// Which element the keyboard is on. Tab and Shift+Tab move through the focusable
// elements in the order they are drawn (wrapping at the ends, skipping disabled
// ones), the arrow keys between the cards; Space and Enter activate the element
// with focus. The focus ring shows only after the keyboard was used, and a mouse
// click hides it again. The window opens with nothing focused.

#include <vector>

struct KeyboardFocus {
    struct Stop {
        bool enabled = true;
        bool card = false;
    };

    int current = -1;  // position in the order of the elements drawn; -1: nothing
    bool ring = false;
    bool activate = false;         // Space or Enter was pressed this frame
    bool moved = false;            // the keyboard moved focus this frame
    std::vector<Stop> drawn;       // this frame's elements so far
    std::vector<Stop> last_frame;  // the previous frame's, which the keys move through
};

// At the start of every frame, before anything focusable is drawn.
void read_keyboard(KeyboardFocus& focus);

struct FocusState {
    int index = 0;
    bool focused = false;
    bool ring = false;        // draw the focus ring
    bool activated = false;   // activate it now
    bool moved_here = false;  // bring it into view
};

// Registers the next focusable element of this frame.
FocusState focus_stop(KeyboardFocus& focus, bool enabled, bool card);

// A click with the pointer puts focus on the element, without its ring.
void focus_clicked(KeyboardFocus& focus, const FocusState& element);
