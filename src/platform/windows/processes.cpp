// Starting programs on Windows: in a console window of their own, or hidden with
// their output read through pipes.

#include <windows.h>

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

StartError start_error(DWORD code) {
    return StartError{code, error_description(code)};
}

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

BOOL create_process(Launch& launch, BOOL inherit, DWORD flags, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    return CreateProcessW(launch.application.empty() ? nullptr : launch.application.c_str(),
                          launch.command_line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup,
                          &process);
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
    if (!create_process(launch, FALSE, 0, startup, process)) {
        run.error = start_error(GetLastError());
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
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!null_input.valid()) {
        run.error = start_error(GetLastError());
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    const BOOL created = create_process(launch, TRUE, CREATE_NO_WINDOW, startup, process);
    const DWORD create_error = GetLastError();
    // Our copies of the child's ends go, so the pipes end when the child does.
    out_write.reset();
    err_write.reset();
    null_input.reset();
    if (!created) {
        run.error = start_error(create_error);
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
