// Telling the desktop that the user's environment changed.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

void announce_environment_change() {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &answer);
}

}  // namespace platform
