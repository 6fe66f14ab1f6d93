// For the planted-DLL test: a DLL planted beside a program under a system DLL's
// name. When it is loaded it appends its own path to the file that
// QUARN_TEST_PLANTED_MARKER names, then lets the load go on.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t marker[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUARN_TEST_PLANTED_MARKER", marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return TRUE;
    }
    HANDLE file =
        CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        wchar_t path[MAX_PATH];
        const DWORD path_length = GetModuleFileNameW(self, path, MAX_PATH);
        char line[4 * MAX_PATH + 1];
        int bytes =
            WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(path_length), line, 4 * MAX_PATH, nullptr, nullptr);
        line[bytes++] = '\n';
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(bytes), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
