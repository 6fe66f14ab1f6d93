#pragma once
// What screen readers are told about the window and what they may ask of it.
// The window code builds the elements; the platform serves them the way the
// system's screen readers ask (MSAA on Windows) and hands their requests back.
// The stand-in has no screen reader to serve.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class AccessibleRole : std::uint8_t { Window, Heading, Text, CheckBox, Button, List, ListItem, Status };

// Pixels of the window's client area: left and top inclusive, right and bottom exclusive.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const PixelRect&) const = default;
};

struct AccessibleElement {
    // Unique in the tree and the same for as long as the element is shown; 0 is the window.
    std::uint32_t id = 0;
    int parent = -1;  // position of the parent in the tree; -1 for the window
    AccessibleRole role = AccessibleRole::Text;
    std::string name;
    std::string description;
    std::string status;          // a check box's badge and detail; a status element's value
    std::string default_action;  // "Check", "Uncheck", "Press"; empty: none
    bool checked = false;
    bool unavailable = false;
    bool focused = false;
    bool focusable = false;
    bool offscreen = false;  // scrolled out of view, or not drawn this frame
    bool live = false;       // read out as it appears
    PixelRect rect;
};

// Every element of one frame in reading order; the window comes first and
// every parent before its children.
struct AccessibleTree {
    std::vector<AccessibleElement> elements;

    const AccessibleElement* find(std::uint32_t id) const;
    int index_of(std::uint32_t id) const;  // -1 when absent
    std::vector<int> children(int parent) const;
};

// What changed since the last frame, for the screen reader to say.
struct AccessibleEvent {
    enum class Kind : std::uint8_t {
        Focus,        // the keyboard focus moved onto the element
        StateChange,  // ticked or unticked, became available or unavailable
        Announce,     // a new line to be read out as it appears
        NameChange,   // a status element's text changed
    };
    Kind kind = Kind::Focus;
    std::uint32_t id = 0;

    bool operator==(const AccessibleEvent&) const = default;
};

// What a screen reader asked to happen to an element.
struct AccessibleRequest {
    enum class Kind : std::uint8_t { DefaultAction, Focus };
    Kind kind = Kind::DefaultAction;
    std::uint32_t id = 0;

    bool operator==(const AccessibleRequest&) const = default;
};

// The window's side of the screen readers. Requests may arrive on any thread; the
// window takes them on its own thread and does them in its next frame.
class ScreenReaders {
public:
    virtual ~ScreenReaders() = default;
    // A screen reader has asked for the window's elements: from then on every frame
    // builds them. Before that, nothing is built.
    virtual bool asked() const = 0;
    // The elements of the frame just drawn and what to announce, at the end of the frame.
    virtual void publish(AccessibleTree tree, std::vector<AccessibleEvent> events) = 0;
    // What screen readers asked for since the last call, oldest first.
    virtual std::vector<AccessibleRequest> take_requests() = 0;
};

// Starts answering the system's screen readers for the toolkit's window (a
// GLFWwindow). `draw_now` draws a frame at once, on the window's thread (asked
// when the first screen reader arrives, so that it finds the elements at once);
// `wake` makes the window's loop draw a frame soon, from any thread. Nothing
// where the system has no screen readers to serve (the stand-in).
std::unique_ptr<ScreenReaders> serve_screen_readers(void* toolkit_window, const std::function<void()>& draw_now,
                                                    const std::function<void()>& wake);

}  // namespace platform
