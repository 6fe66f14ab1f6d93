#pragma once
// Scratch folders and environment overrides for the platform layer's tests and
// the tests of the code built on it.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_scratch {

// Under Wine some Windows facilities are missing; tests that need them skip there.
inline bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

inline bool is_windows() {
    return platform::path_separator() == '\\';
}

inline std::string to_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A helper program built next to the running test program ("quarn_test_child").
inline std::string helper_program(std::string_view name) {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    const std::filesystem::path self(std::wstring(buffer, length));
    return to_utf8(self.parent_path() / (std::wstring(name.begin(), name.end()) + L".exe"));
#else
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / std::string(name)).string();
#endif
}

// The helper copied to `target` under another name, as a program of that name.
inline void copy_helper(std::string_view helper, const std::string& target) {
    std::filesystem::copy_file(std::filesystem::u8path(helper_program(helper)), std::filesystem::u8path(target),
                               std::filesystem::copy_options::overwrite_existing);
}

// A fresh, empty folder under the system's temporary folder, removed afterwards.
class Folder {
public:
    Folder() {
        static std::atomic<int> counter{0};
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            auto candidate = base / ("quarn-test-" + std::to_string(current_process_id()) + "-" +
                                     std::to_string(counter++));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = to_utf8(candidate);
                break;
            }
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        // Tests leave read-only entries behind on purpose; the code under test
        // is not used for the clean-up.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_symlink()) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path_, error);
    }

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return platform::join_path(path_, name); }

private:
    static unsigned long current_process_id() {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(::getpid());
#endif
    }

    std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class EnvOverride {
public:
    EnvOverride(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), saved_(platform::env_var(name_)) {
        platform::set_env_var(name_, value);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() { platform::set_env_var(name_, saved_); }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace test_scratch
