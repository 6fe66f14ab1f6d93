// The output file on Windows: CreateFileW on the path's full \\?\ form, so that
// paths longer than 260 characters work; the system resolves "." and ".." and
// both separators first, exactly as it would for the path as built.

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

Failure failure(DWORD error) { return Failure{error_description(error)}; }

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// The path as the system normalises it, prefixed so that no length limit applies.
bool long_form(std::string_view path, std::wstring& out, DWORD& error) {
    const std::wstring given = wide(path);
    DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        error = GetLastError();
        return false;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        error = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
        return false;
    }
    full.resize(length);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
        out = std::move(full);
    } else if (full.starts_with(L"\\\\")) {
        out = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        out = L"\\\\?\\" + full;
    }
    return true;
}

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
    std::wstring target;
    DWORD error = 0;
    if (!long_form(path, target, error)) return failure(error);
    HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
