/*
 * Moves keyboard focus through a list of elements that is rebuilt every frame. read_keyboard makes
 * the stops drawn last frame the list to move through and applies the keys to focus.current. Each
 * element then calls focus_stop, which gives it the next index and tells it whether it is focused
 * or activated. Focus is only a position, so elements must register in a steady order for it to
 * stay on the same one.
 */
#include "window/keyboard_focus.h"

#include <imgui.h>

namespace {

bool pressed(ImGuiKey key, bool repeat) {
    // KeyMap gives the backend's own key index, negative for a key it has not mapped.
    const int native = ImGui::GetIO().KeyMap[key];
    return native >= 0 && ImGui::IsKeyPressed(native, repeat);
}

int next_enabled(const std::vector<KeyboardFocus::Stop>& stops, int from, int step) {
    const int count = static_cast<int>(stops.size());
    int at = from;
    for (int tried = 0; tried < count; ++tried) {
        if (at < 0) {
            at = step > 0 ? 0 : count - 1;
        } else {
            // Adding count keeps the sum from going negative: with 4 stops, back from 0 is (0 - 1
            // + 4) % 4 = 3. When all are disabled, the loop ends and focus stays put.
            at = (at + step + count) % count;
        }
        if (stops[at].enabled) return at;
    }
    return from;
}

// The card before or after `from` (nothing focused, or not on a card: the first
// card going down, the last going up); stays put at the ends.
int next_card(const std::vector<KeyboardFocus::Stop>& stops, int from, int step) {
    const int count = static_cast<int>(stops.size());
    const bool on_card = from >= 0 && from < count && stops[from].card;
    int at = on_card ? from + step : (step > 0 ? 0 : count - 1);
    for (; at >= 0 && at < count; at += step) {
        if (stops[at].card && stops[at].enabled) return at;
        // From a card only the direct neighbour counts; the search goes further only when it did
        // not start on a card.
        if (on_card) break;
    }
    return from;
}

}  // namespace

void read_keyboard(KeyboardFocus& focus) {
    focus.last_frame.swap(focus.drawn);
    focus.drawn.clear();
    focus.activate = false;
    focus.moved = false;
    const std::vector<KeyboardFocus::Stop>& stops = focus.last_frame;
    // Fewer elements than before can leave the position past the end.
    if (focus.current >= static_cast<int>(stops.size())) focus.current = -1;

    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseClicked[ImGuiMouseButton_Left]) focus.ring = false;
    if (stops.empty() || io.KeyCtrl || io.KeyAlt || io.KeySuper) return;

    const int before = focus.current;
    if (pressed(ImGuiKey_Tab, true)) {
        focus.current = next_enabled(stops, focus.current, io.KeyShift ? -1 : 1);
    } else if (pressed(ImGuiKey_DownArrow, true) || pressed(ImGuiKey_RightArrow, true)) {
        focus.current = next_card(stops, focus.current, 1);
    } else if (pressed(ImGuiKey_UpArrow, true) || pressed(ImGuiKey_LeftArrow, true)) {
        focus.current = next_card(stops, focus.current, -1);
    } else if (pressed(ImGuiKey_Space, false) || pressed(ImGuiKey_Enter, false) ||
               pressed(ImGuiKey_KeyPadEnter, false)) {
        focus.activate = focus.current >= 0;
        focus.ring = focus.ring || focus.current >= 0;
        return;
    } else {
        return;
    }
    focus.ring = focus.current >= 0;
    focus.moved = focus.current != before;
}

FocusState focus_stop(KeyboardFocus& focus, bool enabled, bool card) {
    FocusState state;
    state.index = static_cast<int>(focus.drawn.size());
    focus.drawn.push_back({enabled, card});
    state.focused = state.index == focus.current;
    // A disabled element can still hold focus, but shows no ring and cannot be activated.
    state.ring = state.focused && focus.ring && enabled;
    state.activated = state.focused && focus.activate && enabled;
    state.moved_here = state.focused && focus.moved;
    return state;
}

void focus_clicked(KeyboardFocus& focus, const FocusState& element) {
    focus.current = element.index;
    focus.ring = false;
}
