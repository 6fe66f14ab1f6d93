#pragma once
// What the window's thread and the screen readers' calls share: the elements of
// the last frame and the requests not yet taken. MSAA calls come on the window's
// thread, UI Automation's on threads of its own.

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/accessibility.h"

namespace platform::win {

struct ScreenReaderSnapshot {
    HWND window = nullptr;
    std::function<void()> wake;
    std::mutex lock;  // guards the two below; held only to copy or swap
    std::shared_ptr<const AccessibleTree> tree;
    std::vector<AccessibleRequest> requests;

    std::shared_ptr<const AccessibleTree> snapshot() {
        const std::lock_guard<std::mutex> hold(lock);
        return tree;
    }
    void request(AccessibleRequest wanted) {
        std::function<void()> wake_window;
        {
            const std::lock_guard<std::mutex> hold(lock);
            requests.push_back(wanted);
            wake_window = wake;
        }
        if (wake_window) wake_window();
    }
};

}  // namespace platform::win
