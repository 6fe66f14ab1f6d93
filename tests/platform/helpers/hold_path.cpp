// Plays another program that holds a file or folder the way a virus scanner or the
// search indexer does, without share-delete, for the end-to-end tests under Wine:
//   quarn_test_hold PATH RELEASE_FILE
// opens PATH (a folder as itself), prints "held" and keeps it open for as long as
// RELEASE_FILE exists. Exits 1 when PATH cannot be opened.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "could not open the path: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
