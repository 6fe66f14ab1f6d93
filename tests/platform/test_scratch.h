#pragma once
// Scratch folders and environment overrides for the platform layer's tests and
// the tests of the code built on it.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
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

inline bool is_windows() { return platform::path_separator() == '\\'; }

inline std::string to_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The running test program itself.
inline std::filesystem::path own_program() {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, length));
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// A helper program built next to the running test program ("quarn_test_child").
inline std::string helper_program(std::string_view name) {
#ifdef _WIN32
    return to_utf8(own_program().parent_path() / (std::wstring(name.begin(), name.end()) + L".exe"));
#else
    return (own_program().parent_path() / std::string(name)).string();
#endif
}

// A junction (a mount point) at `link` that leads to the folder `target`, as
// `mklink /J` makes one; no when the system cannot make one (Wine answers
// FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED) or is not Windows.
inline bool make_junction([[maybe_unused]] const std::string& target, [[maybe_unused]] const std::string& link) {
#ifdef _WIN32
    std::error_code error;
    const std::filesystem::path target_path = std::filesystem::absolute(std::filesystem::u8path(target), error);
    if (error || !std::filesystem::create_directory(std::filesystem::u8path(link), error)) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target_path.wstring();
    const auto name_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount point form: tag, length, then the substitute name
    // and an empty print name, each with a terminating NUL.
    std::vector<std::uint8_t> data(16 + name_bytes + 2 * sizeof(wchar_t), 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto length = static_cast<WORD>(data.size() - 8);
    const WORD print_offset = static_cast<WORD>(name_bytes + sizeof(wchar_t));
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, &length, 2);
    std::memcpy(data.data() + 10, &name_bytes, 2);  // substitute name: offset 0, this length
    std::memcpy(data.data() + 12, &print_offset, 2);
    std::memcpy(data.data() + 16, substitute.c_str(), name_bytes);
    HANDLE handle = CreateFileW(std::filesystem::u8path(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!made) {
        std::filesystem::remove(std::filesystem::u8path(link), error);
    }
    return made != 0;
#else
    return false;
#endif
}

// Runs `work` on a thread with a stack of `bytes` (Wine gives at least about a
// megabyte) and waits for it. Yes when the work ran to its end: a thread whose
// stack ran out ends without getting there.
template <class Work>
bool on_small_stack(std::size_t bytes, Work work) {
    struct Job {
        Work work;
        bool finished = false;
        static void run(Job& job) {
            job.work();
            job.finished = true;
        }
    } job{std::move(work)};
#ifdef _WIN32
    HANDLE thread = CreateThread(
        nullptr, bytes,
        [](void* argument) -> DWORD {
            Job::run(*static_cast<Job*>(argument));
            return 0;
        },
        &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    const bool started = pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                                 Job::run(*static_cast<Job*>(argument));
                                 return nullptr;
                             },
                             &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        pthread_join(thread, nullptr);
    }
#endif
    return job.finished;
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
            auto candidate = base /
                             ("quarn-test-" + std::to_string(current_process_id()) + "-" + std::to_string(counter++));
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

// Keeps a folder from being renamed while the object lives, as other programs do.
// Windows: `file` (created in the folder with a line of text) is held open without
// delete sharing, which keeps Windows from renaming the folder; Wine renames it
// all the same, so the folder itself is held open without delete sharing too, as
// by a program whose working folder it is, which Wine does refuse. Linux, where an
// open file holds nothing: the folder is made immutable (root only). held() is no
// where none of this can be done.
class FolderHeldInPlace {
public:
    FolderHeldInPlace(const std::string& folder, const std::string& file) : folder_(folder) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::u8path(folder), error);
        const std::filesystem::path path = std::filesystem::u8path(platform::join_path(folder, file));
#ifdef _WIN32
        handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        held_ = handle_ != INVALID_HANDLE_VALUE && WriteFile(handle_, "held\n", 5, &written, nullptr) != 0;
        folder_handle_ = CreateFileW(std::filesystem::u8path(folder).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        held_ = held_ && folder_handle_ != INVALID_HANDLE_VALUE;
#else
        std::ofstream(path) << "held\n";
        held_ = ::geteuid() == 0 && set_immutable(true);
#endif
    }
    FolderHeldInPlace(const FolderHeldInPlace&) = delete;
    FolderHeldInPlace& operator=(const FolderHeldInPlace&) = delete;
    ~FolderHeldInPlace() { release(); }

    bool held() const { return held_; }
    void release() {
#ifdef _WIN32
        for (HANDLE* handle : {&handle_, &folder_handle_}) {
            if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
            *handle = INVALID_HANDLE_VALUE;
        }
#else
        if (held_) set_immutable(false);
#endif
        held_ = false;
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE folder_handle_ = INVALID_HANDLE_VALUE;
#else
    bool set_immutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
#endif
    std::string folder_;
    bool held_ = false;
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

// This process's working folder for the life of the object.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(std::filesystem::u8path(folder));
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

}  // namespace test_scratch
