// Conversions and path forms shared by the Windows implementation.

#include "platform/windows/wide.h"

#include "platform/platform.h"

namespace platform::win {

// Asks for the length first, then converts into a buffer of that size. Empty text returns early
// because the system call treats a zero length as an error.
std::wstring widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

namespace {

std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
    if (text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    // Zero means failure, as with an unpaired surrogate under WC_ERR_INVALID_CHARS; narrow turns
    // it into an empty string.
    if (length == 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace

std::string narrow(std::wstring_view text) { return convert(text, 0).value_or(std::string()); }

std::optional<std::string> narrow_strict(std::wstring_view text) { return convert(text, WC_ERR_INVALID_CHARS); }

std::wstring long_path(std::string_view path) {
    const std::wstring given = widen(path);
    if (given.rfind(L"\\\\?\\", 0) == 0 || given.empty()) {
        return given;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // On success the length excludes the terminator; when the buffer is too small it includes
        // it. A 300-character result first returns 301, the buffer grows to that, and the second
        // pass returns 300, which fits.
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return given;  // the call that follows reports the error
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // Must come before the UNC test, since device paths also begin with two backslashes.
    if (full.rfind(L"\\\\.\\", 0) == 0) {
        return full;  // a device path has no \\?\ form
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        // Dropping the first two characters removes the backslashes that the prefix replaces.
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

Failure failure(DWORD error) { return Failure{error_description(error)}; }

std::wstring system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        // Same length convention and growing buffer as in long_path.
        const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) {
            return L"C:\\Windows\\System32";
        }
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace platform::win
