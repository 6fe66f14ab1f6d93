// The output file on Windows: CreateFileW on the path's full \\?\ form, so that
// paths longer than 260 characters work; the system resolves "." and ".." and
// both separators first, exactly as it would for the path as built.

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

using win::failure;

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

Outcome<OutputFile> OutputFile::create(std::string_view path) {
    const std::wstring target = win::long_path(path);
    HANDLE handle =
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failure(GetLastError());
    OutputFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return file;
}

Status OutputFile::write_all(std::span<const std::uint8_t> bytes) {
    if (handle_ == -1) return failure(ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), piece, &wrote, nullptr)) return failure(GetLastError());
        if (wrote == 0) return Failure{"the file took no more data"};
        bytes = bytes.subspan(wrote);
    }
    return Status::done();
}

Status OutputFile::close() {
    if (handle_ == -1) return Status::done();
    HANDLE handle = as_handle(std::exchange(handle_, -1));
    if (!CloseHandle(handle)) return failure(GetLastError());
    return Status::done();
}

}  // namespace platform
