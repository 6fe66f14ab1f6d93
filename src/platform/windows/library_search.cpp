// Where DLLs come from, and how long they stay. The static import table names only
// Known DLLs, which the loader always takes from the system; everything else is
// delay-loaded (see Program.cmake), so it is first looked for after this call has
// narrowed the search.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

void load_libraries_from_system_folder_only() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void keep_game_controller_library_loaded() {
    // The names GLFW tries, in its order. Only a library that is already loaded is
    // pinned: GetModuleHandleEx never loads one.
    for (const wchar_t* name :
         {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"xinput1_2.dll", L"xinput1_1.dll"}) {
        HMODULE module = nullptr;
        (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);  // none loaded: nothing to keep
    }
}

}  // namespace platform
