#pragma once
// The window's elements as screen readers read them, built from the same state
// and the same layout as the frame: where each element was drawn is recorded
// while the frame is laid out (only once a screen reader has asked), and the
// tree is made from the app's state and those places at the end of the frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/accessibility.h"

struct SetupApp;

// The elements' ids: fixed for the one-of-a-kind elements, numbered for the
// cards, the log's lines and the steps left to do by hand.
namespace accessible_id {
inline constexpr std::uint32_t window = 0;
inline constexpr std::uint32_t plugins_heading = 1;
inline constexpr std::uint32_t agents_heading = 2;
inline constexpr std::uint32_t agent_hint = 3;
inline constexpr std::uint32_t install = 4;
inline constexpr std::uint32_t log = 5;
inline constexpr std::uint32_t summary = 6;
inline constexpr std::uint32_t manual_steps = 7;
inline constexpr std::uint32_t working_note = 8;
inline constexpr std::uint32_t download = 9;
inline constexpr std::uint32_t close = 10;
inline constexpr std::uint32_t copy_log = 11;
constexpr std::uint32_t plugin_card(std::uint8_t kind) { return 20 + kind; }
constexpr std::uint32_t agent_card(std::uint8_t kind) { return 30 + kind; }
constexpr std::uint32_t manual_step(std::size_t index) { return 1000 + static_cast<std::uint32_t>(index); }
constexpr std::uint32_t log_line(std::size_t index) { return 100'000 + static_cast<std::uint32_t>(index); }
}  // namespace accessible_id

// Where this frame drew each element, in points.
struct AccessibleLayout {
    struct Placed {
        std::uint32_t id = 0;
        ImVec2 min;
        ImVec2 max;
        bool visible = true;  // some of it inside the area it is drawn in
        int focus_stop = -1;  // its place in the keyboard's order; -1: not focusable
    };
    bool recording = false;
    std::vector<Placed> placed;      // this frame's
    std::vector<Placed> last_frame;  // the frame before, which screen readers' requests refer to

    const Placed* find(std::uint32_t id) const;
};

// What the window keeps for screen readers between frames.
struct ScreenReaderState {
    AccessibleLayout layout;
    std::optional<platform::AccessibleTree> last_tree;  // as last published
    std::vector<platform::AccessibleRequest> waiting;   // taken from the screen readers, not yet done
    std::optional<double> status_announced_at;
};

// Records where `id` was drawn, clipped to the area it is drawn in. Nothing while
// no screen reader is served.
void place(AccessibleLayout& layout, std::uint32_t id, ImVec2 min, ImVec2 max, int focus_stop = -1);
// The same for the last item drawn.
void place_last_item(AccessibleLayout& layout, std::uint32_t id, int focus_stop = -1);

// The tree of the frame just laid out; `scale` is pixels per point, `window_size`
// the window's size in points.
platform::AccessibleTree accessible_tree(const SetupApp& app, ImVec2 window_size, float scale);

// A status element's text is announced at most this often.
inline constexpr double status_announce_seconds = 5.0;

// What to announce between two frames' trees: focus moving, a tick changing, each
// new line of the log that matters (steps, results, warnings, problems) and the
// summary, and a running download's progress at most every few seconds.
// `status_announced_at` is when the last status text was announced; updated.
std::vector<platform::AccessibleEvent> accessible_events(const platform::AccessibleTree* before,
                                                         const platform::AccessibleTree& after, double now,
                                                         std::optional<double>& status_announced_at);
