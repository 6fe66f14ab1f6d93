// Reading a whole file: CreateFileW on the path's full \\?\ form.

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

// An empty file gives an empty vector, not a failure; an error part-way drops what was already
// read.
Outcome<std::vector<std::uint8_t>> read_file(std::string_view path) {
    const std::wstring source = win::long_path(path);
    // Without FILE_SHARE_WRITE the open fails while another program has the file open for writing,
    // and none can start writing during the read; renaming and deleting stay allowed.
    HANDLE handle = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win::failure(GetLastError());
    std::vector<std::uint8_t> bytes;
    LARGE_INTEGER size{};
    // The size only saves reallocations: the loop below reads until ReadFile returns no bytes, so
    // a failed query or a file of 2 GiB or more just skips the reserve.
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 31)) {
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    std::uint8_t chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
            // Fetched before CloseHandle, which could overwrite it.
            const DWORD error = GetLastError();
            CloseHandle(handle);
            return win::failure(error);
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(handle);
    return bytes;
}

}  // namespace platform
