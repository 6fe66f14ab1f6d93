/*
 * Turns the app's state and the rectangles recorded during layout into a flat list of elements,
 * then compares two such lists to decide what to announce. Drawing code calls place or
 * place_last_item first; accessible_tree then looks each id up in those records, so an element
 * that was not recorded comes out as offscreen. Elements refer to their parent by position in the
 * list, and the window is at position 0. Matching between frames goes by id, so an element must
 * keep its id for as long as it is the same thing to the user.
 */
#include "window/accessible_tree.h"

#include <algorithm>
#include <cmath>

#include "window/app_state.h"
#include "window/install_launch.h"
#include "window/progress_view.h"
#include "window/selection_screen.h"

using platform::AccessibleElement;
using platform::AccessibleEvent;
using platform::AccessibleRole;
using platform::AccessibleTree;

// A linear search that returns the first match. The pointer goes into `placed`, so it must not be
// kept across another call to place, which can move the entries.
const AccessibleLayout::Placed* AccessibleLayout::find(std::uint32_t id) const {
    for (const Placed& at : placed)
        if (at.id == id) return &at;
    return nullptr;
}

void place(AccessibleLayout& layout, std::uint32_t id, ImVec2 min, ImVec2 max, int focus_stop) {
    if (!layout.recording) return;
    // What a scroll area hides is not on screen: the part inside its clip is.
    const ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    // Intersecting the two rectangles cuts off what is scrolled away: an item from y 90 to 130 in
    // a clip ending at 100 is recorded as 90 to 100. One from 110 to 130 would end before it
    // starts, so it counts as not visible and keeps its full, unclipped rectangle.
    const ImVec2 clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    const ImVec2 shown_min{std::max(min.x, clip_min.x), std::max(min.y, clip_min.y)};
    const ImVec2 shown_max{std::min(max.x, clip_max.x), std::min(max.y, clip_max.y)};
    const bool visible = shown_min.x < shown_max.x && shown_min.y < shown_max.y;
    layout.placed.push_back({id, visible ? shown_min : min, visible ? shown_max : max, visible, focus_stop});
}

// Must directly follow the item it records, because Dear ImGui's item rectangle is replaced by the
// next item submitted.
void place_last_item(AccessibleLayout& layout, std::uint32_t id, int focus_stop) {
    place(layout, id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), focus_stop);
}

namespace {

// Whole pixels covering the rectangle in points.
platform::PixelRect to_pixels(ImVec2 min, ImVec2 max, float scale) {
    // The minimum rounds down and the maximum up so that no partly covered pixel is lost: at scale
    // 1.5, 10.5 to 20.3 points is 15.75 to 30.45 pixels and becomes 15 to 31.
    return {static_cast<int>(std::floor(min.x * scale)), static_cast<int>(std::floor(min.y * scale)),
            static_cast<int>(std::ceil(max.x * scale)), static_cast<int>(std::ceil(max.y * scale))};
}

std::string_view trimmed(std::string_view text) {
    // Only leading spaces and tabs go; trailing ones stay. Text made of nothing else gives an
    // empty view.
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

class TreeBuilder {
public:
    TreeBuilder(const SetupApp& app, ImVec2 window_size, float scale) : app_(app), scale_(scale) {
        AccessibleElement window;
        window.id = accessible_id::window;
        window.role = AccessibleRole::Window;
        window.name = "Quarn Setup";
        window.rect = to_pixels({0, 0}, window_size, scale);
        // The window has to be the first element, since the functions below pass 0 as the parent
        // of every top-level element.
        tree_.elements.push_back(std::move(window));
    }

    // Adds an element under `parent` with its place from the frame; returns its position.
    AccessibleElement& add(int parent, std::uint32_t id, AccessibleRole role, std::string name) {
        AccessibleElement element;
        element.id = id;
        element.parent = parent;
        element.role = role;
        element.name = std::move(name);
        if (const AccessibleLayout::Placed* at = app_.screen_reader.layout.find(id)) {
            element.rect = to_pixels(at->min, at->max, scale_);
            element.offscreen = !at->visible;
            // A stop of -1 leaves the element out of the keyboard's order, and it is then never
            // compared with the current focus.
            if (at->focus_stop >= 0) {
                element.focusable = true;
                element.focused = app_.focus.current == at->focus_stop;
            }
        } else {
            element.offscreen = true;
        }
        tree_.elements.push_back(std::move(element));
        // The reference holds only until the next add, which may reallocate the list. Callers set
        // the remaining fields at once, and use last() when they need a parent for later elements.
        return tree_.elements.back();
    }

    // The position of the element just added. Unlike a reference, it stays correct while children
    // are appended.
    int last() const { return static_cast<int>(tree_.elements.size()) - 1; }

    // A container as large as its children together.
    void span_children(int container) {
        AccessibleElement& box = tree_.elements[static_cast<std::size_t>(container)];
        // A container that was recorded in the layout keeps its own rectangle.
        if (!box.rect.empty()) return;
        bool any = false;
        for (const AccessibleElement& child : tree_.elements) {
            // Offscreen children would stretch the box over places where nothing is shown, or pull
            // it towards an empty rectangle if they were never recorded.
            if (child.parent != container || child.offscreen) continue;
            if (!any) {
                box.rect = child.rect;
                any = true;
                continue;
            }
            // The union grows child by child: {10, 20, 50, 30} and {10, 35, 70, 45} give {10, 20,
            // 70, 45}.
            box.rect = {std::min(box.rect.left, child.rect.left), std::min(box.rect.top, child.rect.top),
                        std::max(box.rect.right, child.rect.right), std::max(box.rect.bottom, child.rect.bottom)};
        }
        // Replaces the offscreen mark that add set for want of a recorded place; the container is
        // on screen exactly when one of its children is.
        box.offscreen = !any;
    }

    // Moves the tree out, so the builder is finished after this call.
    AccessibleTree take() { return std::move(tree_); }

private:
    const SetupApp& app_;
    float scale_;
    AccessibleTree tree_;
};

std::string card_status(const ChoiceRow& row) {
    if (!row.found) return "not found";
    return row.detail.empty() ? "installed" : "installed, " + row.detail;
}

void add_card(TreeBuilder& tree, std::uint32_t id, const ChoiceRow& row, std::string_view name) {
    AccessibleElement& card = tree.add(0, id, AccessibleRole::CheckBox, std::string(name));
    card.description = row.description;
    card.status = card_status(row);
    card.checked = row.ticked;
    // Names what activating the card would do next, hence the opposite of its present state.
    card.default_action = row.ticked ? "Uncheck" : "Check";
}

AccessibleElement& add_button(TreeBuilder& tree, std::uint32_t id, std::string name, bool enabled) {
    AccessibleElement& button = tree.add(0, id, AccessibleRole::Button, std::move(name));
    button.unavailable = !enabled;
    // A disabled button drops out of the keyboard's order even if the frame recorded a focus stop
    // for it.
    button.focusable = button.focusable && enabled;
    button.default_action = "Press";
    return button;
}

// One ticked row in either list is enough to make Install available.
bool anything_ticked(const SetupApp& app) {
    auto ticked = [](const ChoiceRow& row) { return row.ticked; };
    return std::any_of(app.plugins.begin(), app.plugins.end(), ticked) ||
           std::any_of(app.agents.begin(), app.agents.end(), ticked);
}

void selection_elements(const SetupApp& app, TreeBuilder& tree) {
    tree.add(0, accessible_id::plugins_heading, AccessibleRole::Heading, "Plugins");
    for (const ChoiceRow& row : app.plugins)
        add_card(tree, accessible_id::plugin_card(row.kind), row, plugin_row_name(row.kind));
    tree.add(0, accessible_id::agents_heading, AccessibleRole::Heading, "Agent");
    tree.add(0, accessible_id::agent_hint, AccessibleRole::Text, agent_hint_text);
    for (const ChoiceRow& row : app.agents)
        add_card(tree, accessible_id::agent_card(row.kind), row, agent_row_name(row.kind));
    add_button(tree, accessible_id::install, "Install", anything_ticked(app)).description = install_hint(app);
}

// The log's line as it is read out: its marker as a word, then its text.
std::string spoken_line(const RunEvent& event) {
    switch (event.kind) {
    case RunEvent::Kind::Ok: return "OK " + event.text;
    case RunEvent::Kind::Warn: return "Warning: " + event.text;
    case RunEvent::Kind::Fail: return "Problem: " + event.text;
    case RunEvent::Kind::Detail: return std::string(trimmed(event.text));
    // A step is read as its bare text. The other two kinds are filtered out by progress_elements
    // before they get here.
    case RunEvent::Kind::Step:
    case RunEvent::Kind::Finished:
    case RunEvent::Kind::Progress: break;
    }
    return event.text;
}

void progress_elements(const SetupApp& app, TreeBuilder& tree) {
    tree.add(0, accessible_id::log, AccessibleRole::List, "Log");
    // Taken before any line is added, because last() moves on with each one.
    const int log = tree.last();
    for (std::size_t i = 0; i < app.log.size(); ++i) {
        const RunEvent& event = app.log[i];
        if (event.kind == RunEvent::Kind::Finished || event.kind == RunEvent::Kind::Progress) continue;
        // Steps become headings among the list items, which lets a screen reader user jump from
        // one to the next.
        const AccessibleRole role = event.kind == RunEvent::Kind::Step ? AccessibleRole::Heading
                                                                       : AccessibleRole::ListItem;
        // Detail lines are there to be read, not to interrupt.
        tree.add(log, accessible_id::log_line(i), role, spoken_line(event)).live = event.kind != RunEvent::Kind::Detail;
    }
    // Once the run has finished, the results and closing buttons take the place of the working
    // note and the download, which the return below skips.
    if (app.finished) {
        tree.add(0, accessible_id::summary, AccessibleRole::Text, summary_text(app.problems)).live = true;
        if (!app.manual_steps.empty()) {
            tree.add(0, accessible_id::manual_steps, AccessibleRole::List, "Still to do by hand");
            const int steps = tree.last();
            for (std::size_t i = 0; i < app.manual_steps.size(); ++i) {
                // Ids count from 0 and the spoken numbers from 1, so the first step has id 1000
                // and reads "1. ...".
                tree.add(steps, accessible_id::manual_step(i), AccessibleRole::ListItem,
                         std::to_string(i + 1) + ". " + app.manual_steps[i]);
            }
            tree.span_children(steps);
        }
        add_button(tree, accessible_id::close, "Close", true);
        // The button keeps its id while its name changes, and goes back to "Copy log" once the
        // note's time is over. Without a copy so far, the clock is not consulted.
        const bool copied = app.copied_at && ImGui::GetTime() - *app.copied_at < copied_note_seconds;
        add_button(tree, accessible_id::copy_log, copied ? "Copied" : "Copy log", true);
        return;
    }
    tree.add(0, accessible_id::working_note, AccessibleRole::Text, working_note_text);
    if (app.download) tree.add(0, accessible_id::download, AccessibleRole::Status, download_text(*app.download));
}

}  // namespace

AccessibleTree accessible_tree(const SetupApp& app, ImVec2 window_size, float scale) {
    TreeBuilder tree(app, window_size, scale);
    // `finished` is looked at only inside the progress branch, so the summary appears only while
    // `running` is still set.
    if (app.running) {
        progress_elements(app, tree);
    } else {
        selection_elements(app, tree);
    }
    return tree.take();
}

std::vector<AccessibleEvent> accessible_events(const AccessibleTree* before, const AccessibleTree& after, double now,
                                               std::optional<double>& status_announced_at) {
    std::vector<AccessibleEvent> events;
    if (!before) return events;  // the first tree a screen reader sees is read, not announced
    const AccessibleElement* focused_before = nullptr;
    for (const AccessibleElement& element : before->elements)
        if (element.focused) focused_before = &element;

    for (const AccessibleElement& element : after.elements) {
        const AccessibleElement* was = before->find(element.id);
        // Compares ids, so focus that stays on the same element is not reported again. Focus that
        // disappears without landing elsewhere produces no event.
        if (element.focused && (!focused_before || focused_before->id != element.id)) {
            events.push_back({AccessibleEvent::Kind::Focus, element.id});
        }
        // A new element has no earlier state to differ from, so its first tick or availability is
        // not a change.
        if (was && (was->checked != element.checked || was->unavailable != element.unavailable)) {
            events.push_back({AccessibleEvent::Kind::StateChange, element.id});
        }
        // Live elements are announced once, when their id first appears; later frames find the id
        // in the earlier tree and stay quiet.
        if (!was && element.live) events.push_back({AccessibleEvent::Kind::Announce, element.id});
        // Progress text can change every frame, so changes are held to the interval: after an
        // announcement at 10.0, one at 12.0 is dropped, not queued, and the next change at 15.0 or
        // later is spoken.
        if (element.role == AccessibleRole::Status && (!was || was->name != element.name) &&
            (!status_announced_at || now - *status_announced_at >= status_announce_seconds)) {
            events.push_back({AccessibleEvent::Kind::NameChange, element.id});
            status_announced_at = now;
        }
    }
    return events;
}
