// The current user's registry on Windows.

#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

HKEY hkey(const RegistryKey& key) { return static_cast<HKEY>(key.handle()); }

}  // namespace

// The key held so far is closed first, and the source is left null so that one destructor closes
// the handle. Without the self check, a self-move would close the key and end up empty.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            RegCloseKey(static_cast<HKEY>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

RegistryKey::~RegistryKey() {
    if (handle_ != nullptr) {
        RegCloseKey(static_cast<HKEY>(handle_));
    }
}

// A key that already exists is opened with its contents kept, and missing parents are created; the
// result does not tell which happened. On failure the key stays empty and the error holds the
// system's code.
RegistryResult create_registry_key(std::string_view path) {
    RegistryResult result;
    HKEY opened = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &opened, nullptr);
    result.error = static_cast<std::uint32_t>(status);
    if (status == ERROR_SUCCESS) {
        result.key = RegistryKey(opened);
    }
    return result;
}

// Creates nothing: a missing key comes back as ERROR_FILE_NOT_FOUND with an empty key.
RegistryResult open_registry_key(std::string_view path) {
    RegistryResult result;
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(path).c_str(), 0, KEY_READ | KEY_WRITE, &opened);
    result.error = static_cast<std::uint32_t>(status);
    if (status == ERROR_SUCCESS) {
        result.key = RegistryKey(opened);
    }
    return result;
}

RegistryRead query_registry_value(const RegistryKey& key, std::string_view name, std::size_t buffer_size) {
    RegistryRead read;
    // Never a null buffer: with one the system reports the size instead of reading.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(buffer_size, 1));
    DWORD type = REG_NONE;
    // The size asked for, not the buffer's: with 0 the buffer has one byte but the system is told
    // 0, so a value with data gives ERROR_MORE_DATA.
    DWORD size = static_cast<DWORD>(buffer_size);
    const LSTATUS status = RegQueryValueExW(hkey(key), win::widen(name).c_str(), nullptr, &type, buffer.data(), &size);
    read.error = static_cast<std::uint32_t>(status);
    if (status == ERROR_SUCCESS) {
        // The system has set the size to the bytes it stored, so the unused tail is cut off.
        buffer.resize(size);
        read.value = RegistryValue{type, std::move(buffer)};
    } else if (status == ERROR_MORE_DATA) {
        // Here only the type and the length are real, the bytes are zeros. A 10-byte value read
        // with a buffer size of 4 gives ten zeros and ERROR_MORE_DATA, so a caller must check the
        // error before using them, and can ask again with 10.
        read.value = RegistryValue{type, std::vector<std::uint8_t>(size)};
    }
    return read;
}

// The bytes are stored as given, so text needs its terminating null included.
std::uint32_t set_registry_value(const RegistryKey& key, std::string_view name, const RegistryValue& value) {
    return static_cast<std::uint32_t>(RegSetValueExW(hkey(key), win::widen(name).c_str(), 0, value.type,
                                                     value.bytes.data(), static_cast<DWORD>(value.bytes.size())));
}

// Removes the key itself with its values and all its subkeys.
std::uint32_t delete_registry_tree(std::string_view path) {
    return static_cast<std::uint32_t>(RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(path).c_str()));
}

}  // namespace platform
