// Ends as QuarnSetup does once its window has closed (platform::end_process), while
// another thread is in the middle of its work: on Windows it holds the loader's lock,
// as a worker part-way through loading a DLL does. Exits with code 7.

#include <chrono>
#include <thread>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

extern "C" LONG NTAPI LdrLockLoaderLock(ULONG flags, ULONG* result, ULONG_PTR* cookie);
#endif

int main() {
    std::thread busy([] {
#ifdef _WIN32
        ULONG result = 0;
        ULONG_PTR cookie = 0;
        (void)LdrLockLoaderLock(0, &result, &cookie);
#endif
        std::this_thread::sleep_for(std::chrono::hours(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread holds it by now
    platform::end_process(7);
}
