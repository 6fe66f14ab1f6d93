// Starting programs on Windows: in a console window of their own, or hidden with
// their output read through pipes.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

constexpr DWORD error_bad_arguments = 160;  // ERROR_BAD_ARGUMENTS

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

StartError start_error(DWORD code) { return StartError{code, error_description(code)}; }

// What CreateProcessW is given: the program to run (none: the system finds it
// from the command line) and the command line.
struct Launch {
    std::wstring application;
    std::wstring command_line;
};

// A batch file runs through the command interpreter of the system folder, with
// its arguments escaped for that interpreter or refused when they cannot be.
bool prepare(const std::string& program, const std::vector<std::string>& arguments, Launch& launch, DWORD& error) {
    if (is_batch_file(program)) {
        const auto line = batch_command_line(program, arguments);
        if (!line) {
            error = error_bad_arguments;
            return false;
        }
        launch.application = win::system_folder() + L"\\cmd.exe";
        launch.command_line = win::widen(*line);
        return true;
    }
    launch.command_line = win::widen(command_line(program, arguments));
    return true;
}

// The name of an environment entry ("=C:" entries keep their leading "=").
std::wstring_view entry_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

bool names_equal(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// This process's environment with NoDefaultCurrentDirectoryInExePath=1, so that a
// command interpreter the child runs never looks for a program in its working
// folder. Entries stay sorted by name, letter case ignored, as Windows keeps them.
std::wstring child_environment() {
    constexpr std::wstring_view ours = L"NoDefaultCurrentDirectoryInExePath=1";
    std::vector<std::wstring_view> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += entries.back().size() + 1) {
        entries.emplace_back(entry);
    }
    std::erase_if(entries, [&](std::wstring_view entry) { return names_equal(entry_name(entry), entry_name(ours)); });
    const auto before = [](std::wstring_view a, std::wstring_view b) {
        const std::wstring_view x = entry_name(a);
        const std::wstring_view y = entry_name(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
               CSTR_LESS_THAN;
    };
    const auto after_ours = [&](std::wstring_view entry) { return before(ours, entry); };
    entries.insert(std::find_if(entries.begin(), entries.end(), after_ours), ours);
    std::wstring environment;
    for (std::wstring_view entry : entries) {
        environment.append(entry);
        environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
    FreeEnvironmentStringsW(block);
    return environment;
}

// Exactly the handles a child may inherit. Without such a list a child inherits
// every inheritable handle of this process, including the pipe ends of another
// run started on another thread at the same moment, whose pipe would then stay
// open for as long as this child lives.
class InheritedHandles {
public:
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error_ = GetLastError();
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error_ = GetLastError();
        }
    }
    ~InheritedHandles() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    DWORD error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// Every child starts in a folder we chose, never in the setup's own (usually
// Downloads), where a bare program name could find a planted file first.
// Returns 0 or the start error.
DWORD create_process(Launch& launch, BOOL inherit, DWORD flags, STARTUPINFOW& startup, const std::wstring& folder,
                     PROCESS_INFORMATION& process) {
    std::wstring environment = child_environment();
    if (!CreateProcessW(launch.application.empty() ? nullptr : launch.application.c_str(), launch.command_line.data(),
                        nullptr, nullptr, inherit, flags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        folder.c_str(), &startup, &process)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

// Installers and sign-in work for the user: they start in the profile folder, or
// in the system folder when the profile cannot be found.
std::wstring console_folder() {
    if (const auto profile = known_folder(KnownFolder::Profile)) {
        return win::widen(*profile);
    }
    return win::system_folder();
}

// A program run hidden needs no console: its output goes to our pipes either way,
// and without one no console host (conhost.exe) is started beside it, a second
// process start for every query (under Wine it doubled a query's time). The
// command interpreter keeps a hidden console of its own, which the console
// programs a batch file starts share instead of each opening a window.
DWORD hidden_console(const std::string& program) {
    return is_batch_file(program) ? CREATE_NO_WINDOW : DETACHED_PROCESS;
}

void read_all(HANDLE pipe, std::vector<std::uint8_t>* into) {
    std::uint8_t buffer[16384];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (into != nullptr) {
            into->insert(into->end(), buffer, buffer + got);
        }
    }
}

DWORD WINAPI drain_pipe(void* pipe) {
    read_all(static_cast<HANDLE>(pipe), nullptr);
    return 0;
}

}  // namespace

std::string system_program(std::string_view file_name) {
    return win::narrow(win::system_folder()) + "\\" + std::string(file_name);
}

ConsoleRun run_in_console(const std::string& program, const std::vector<std::string>& arguments) {
    ConsoleRun run;
    Launch launch;
    DWORD error = ERROR_SUCCESS;
    if (!prepare(program, arguments, launch, error)) {
        run.error = start_error(error);
        return run;
    }
    // No creation flags: a program without a console of its own (this one) makes
    // the system open a new console window for the command.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (const DWORD failed = create_process(launch, FALSE, 0, startup, console_folder(), process)) {
        run.error = start_error(failed);
        return run;
    }
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) {
        run.error = start_error(GetLastError());
        return run;
    }
    run.started = true;
    run.exit_code = code;
    return run;
}

HiddenRun run_hidden(const std::string& program, const std::vector<std::string>& arguments) {
    HiddenRun run;
    Launch launch;
    DWORD error = ERROR_SUCCESS;
    if (!prepare(program, arguments, launch, error)) {
        run.error = start_error(error);
        return run;
    }
    // Only the child's ends are inheritable.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0) ||
        !SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0)) {
        run.error = start_error(GetLastError());
        return run;
    }
    Handle null_input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_input.valid()) {
        run.error = start_error(GetLastError());
        return run;
    }
    const InheritedHandles inherited({null_input.get(), out_write.get(), err_write.get()});
    if (inherited.error() != ERROR_SUCCESS) {
        run.error = start_error(inherited.error());
        return run;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = inherited.list();
    PROCESS_INFORMATION process{};
    // The system's own queries (tasklist) start in the system folder.
    const DWORD failed = create_process(launch, TRUE, hidden_console(program) | EXTENDED_STARTUPINFO_PRESENT,
                                        startup.StartupInfo, win::system_folder(), process);
    // Our copies of the child's ends go, so the pipes end when the child does.
    out_write.reset();
    err_write.reset();
    null_input.reset();
    if (failed != ERROR_SUCCESS) {
        run.error = start_error(failed);
        return run;
    }
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    // Standard error is read on its own thread, so that neither pipe can fill up
    // and stall the child while we wait on the other. Without a thread, closing
    // our end makes the child's writes to it fail rather than block.
    Handle error_reader(CreateThread(nullptr, 0, drain_pipe, err_read.get(), 0, nullptr));
    if (!error_reader.valid()) {
        err_read.reset();
    }
    read_all(out_read.get(), &run.output);
    if (error_reader.valid()) {
        WaitForSingleObject(error_reader.get(), INFINITE);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) {
        run.output.clear();
        run.error = start_error(GetLastError());
        return run;
    }
    run.started = true;
    run.exit_code = code;
    return run;
}

}  // namespace platform
