// How the program ends once its window has closed.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

void end_process(int code) {
    // ExitProcess would first take the loader's lock and then run every DLL's detach
    // code, and a worker ended part-way may hold that lock or one the code needs.
    // TerminateProcess ends the process where it stands.
    (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // only if the system refused the above
}

}  // namespace platform
