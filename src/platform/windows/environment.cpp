// Known folders, environment variables and error descriptions on Windows.

#include <windows.h>
// The folder identifiers are defined in this file rather than taken from uuid.lib.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

// Wraps Windows calls that speak UTF-16, converting names and values at the boundary so callers
// see only narrow strings. Lookups answer with an empty optional when the system has nothing to
// give, while error texts always come back as some string. Buffers the system allocates are copied
// first and then freed here.
std::optional<std::string> known_folder(KnownFolder folder) {
    const KNOWNFOLDERID* id = &FOLDERID_Profile;
    switch (folder) {
    case KnownFolder::Profile: id = &FOLDERID_Profile; break;
    case KnownFolder::RoamingAppData: id = &FOLDERID_RoamingAppData; break;
    case KnownFolder::LocalAppData: id = &FOLDERID_LocalAppData; break;
    }
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*id, 0, nullptr, &path);
    std::optional<std::string> text;
    if (SUCCEEDED(result) && path != nullptr) {
        text = win::narrow_strict(path);
    }
    CoTaskMemFree(path);  // freed on failure too
    return text;
}

std::optional<std::string> env_var(std::string_view name) {
    const std::wstring key = win::widen(name);
    // A value that fits returns its length without the terminator, one that does not returns the
    // size with it. For 300 characters the first call gives 301, the second 300, which is below
    // the size and ends the loop.
    std::wstring value(256, L'\0');
    for (;;) {
        // Zero means either unset or empty, and only the error code tells them apart; a stale one
        // would make an empty variable look unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() != ERROR_SUCCESS) {
                return std::nullopt;  // unset
            }
            value.clear();
            break;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);  // too small: length is the size needed
    }
    return win::narrow_strict(value);
}

void set_env_var(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring key = win::widen(name);
    // An empty string is still passed as a value; only nullopt passes null, which deletes the
    // variable.
    if (value) {
        SetEnvironmentVariableW(key.c_str(), win::widen(*value).c_str());
    } else {
        SetEnvironmentVariableW(key.c_str(), nullptr);
    }
}

std::string error_description(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"Unknown error";
    LocalFree(buffer);
    // System messages end in a line break, which would split the text from the code appended
    // below.
    while (!message.empty() &&
           (message.back() == L' ' || message.back() == L'\r' || message.back() == L'\n' || message.back() == L'\t')) {
        message.pop_back();
    }
    return win::narrow(message) + " (os error " + std::to_string(code) + ")";
}

char path_separator() { return '\\'; }

}  // namespace platform
