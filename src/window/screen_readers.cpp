#include "window/screen_readers.h"

using platform::AccessibleRequest;

void take_screen_reader_requests(SetupApp& app, const WindowServices& services) {
    ScreenReaderState& readers = app.screen_reader;
    readers.layout.last_frame.swap(readers.layout.placed);
    readers.layout.placed.clear();
    readers.layout.recording = services.screen_readers && services.screen_readers->asked();
    if (!services.screen_readers) return;
    for (const AccessibleRequest& request : services.screen_readers->take_requests())
        readers.waiting.push_back(request);
    if (readers.waiting.empty()) return;

    // One a frame: a frame activates one element, as one key press does.
    const AccessibleRequest request = readers.waiting.front();
    readers.waiting.erase(readers.waiting.begin());
    if (!readers.waiting.empty() && services.repaint_after) services.repaint_after(0);

    // The element as the last frame drew it; one no longer shown is not acted on.
    int stop = -1;
    for (const AccessibleLayout::Placed& at : readers.layout.last_frame)
        if (at.id == request.id) stop = at.focus_stop;
    if (stop < 0 || stop >= static_cast<int>(app.focus.last_frame.size())) return;
    app.focus.current = stop;
    app.focus.moved = true;  // brought into view as the keyboard brings it
    if (request.kind == AccessibleRequest::Kind::DefaultAction) app.focus.activate = true;
    if (services.repaint_after) services.repaint_after(0);  // the frame after shows what it did
}

void publish_to_screen_readers(SetupApp& app, const WindowServices& services) {
    ScreenReaderState& readers = app.screen_reader;
    if (!readers.layout.recording || !services.screen_readers) return;
    platform::AccessibleTree tree = accessible_tree(app, ImGui::GetIO().DisplaySize, services.scale);
    std::vector<platform::AccessibleEvent> events = accessible_events(readers.last_tree ? &*readers.last_tree : nullptr,
                                                                      tree, ImGui::GetTime(),
                                                                      readers.status_announced_at);
    readers.last_tree = tree;
    services.screen_readers->publish(std::move(tree), std::move(events));
}
