// One copy of the setup per session: a named mutex, and the running copy's window
// brought forward. The mutex handle is never inherited by the programs the setup
// starts (no security attributes), and it is let go of when the process ends.

#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

bool claim_only_copy(std::string_view name) {
    const std::wstring full = L"Local\\" + win::widen(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    if (mutex == nullptr) {
        return true;  // cannot tell: better two copies than none
    }
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_TIMEOUT: CloseHandle(mutex); return false;
    case WAIT_ABANDONED:  // its holder ended without letting go (it crashed): ours now
    case WAIT_OBJECT_0:
    default: return true;  // the handle stays open until the process ends
    }
}

bool bring_window_forward(std::string_view title) {
    // GLFW's window class, so that only a window made as ours is made is found.
    HWND window = FindWindowW(L"GLFW30", win::widen(title).c_str());
    if (window == nullptr) {
        return false;
    }
    // Asynchronous: a copy that is busy or hung cannot keep this one from ending.
    if (IsIconic(window)) {
        ShowWindowAsync(window, SW_RESTORE);
    }
    // The copy the user just started is the foreground process: the system lets it
    // hand the foreground on.
    SetForegroundWindow(window);
    return true;
}

}  // namespace platform
