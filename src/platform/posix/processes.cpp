// Starting programs in the stand-in: hidden with their output read, or on a
// terminal the user sees. tasklist.exe of the system folder is built in (see
// platform.h).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/unicode.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view stand_in_system_folder = "<stand-in>";

// ---- Built-in system programs ------------------------------------------------------

struct BuiltinResult {
    std::uint32_t exit_code = 0;
    std::string output;
};

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folders of the inherited PATH, in order.
std::vector<std::string> path_folders() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            folders.emplace_back(folder);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

bool is_executable_file(const std::string& path) { return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The executable's file name; the short kernel name when the link cannot be read.
std::string image_name(const std::string& pid) {
    char target[4096];
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        return path.substr(path.find_last_of('/') + 1);
    }
    std::string name;
    if (FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "re")) {
        char buffer[64];
        if (std::fgets(buffer, sizeof buffer, comm) != nullptr) {
            name = buffer;
        }
        (void)std::fclose(comm);  // read only: closing cannot lose anything
    }
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

BuiltinResult builtin_tasklist(const std::vector<std::string>& arguments) {
    BuiltinResult result;
    std::optional<std::string> wanted;
    bool header = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (same_ascii_case_blind(arguments[i], "/NH")) {
            header = false;
        } else if (same_ascii_case_blind(arguments[i], "/FI") && i + 1 < arguments.size()) {
            constexpr std::string_view prefix = "IMAGENAME eq ";
            const std::string& filter = arguments[++i];
            if (filter.size() <= prefix.size() || !same_ascii_case_blind(filter.substr(0, prefix.size()), prefix)) {
                result.exit_code = 1;  // only the one filter the program uses
                return result;
            }
            wanted = filter.substr(prefix.size());
        } else {
            result.exit_code = 1;
            return result;
        }
    }
    std::string lines;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string image = image_name(pid);
            if (image.empty() || (wanted && !same_ascii_case_blind(image, *wanted))) {
                continue;
            }
            std::string line = image;
            line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
            const std::string pid_column = std::string(pid.size() < 8 ? 8 - pid.size() : 0, ' ') + pid;
            lines += line + pid_column + " Console                    1\n";
        }
        ::closedir(proc);
    }
    if (lines.empty()) {
        result.output = "INFO: No tasks are running which match the specified criteria.\n";
        return result;
    }
    if (header) {
        result.output =
            "\nImage Name                     PID Session Name        Session#\n"
            "========================= ======== ================ ===========\n";
    }
    result.output += lines;
    return result;
}

std::optional<BuiltinResult> run_builtin(const std::string& program, const std::vector<std::string>& arguments) {
    if (program == system_program("tasklist.exe")) {
        return builtin_tasklist(arguments);
    }
    return std::nullopt;
}

// ---- Real programs -----------------------------------------------------------------

StartError start_error(int error) {
    return StartError{static_cast<std::uint32_t>(error), error_description(static_cast<std::uint32_t>(error))};
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 1;
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// File actions that always end with a change into the child's working folder.
class Actions {
public:
    explicit Actions(const std::string& folder) : folder_(folder) { ::posix_spawn_file_actions_init(&actions_); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    ~Actions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }
    const posix_spawn_file_actions_t* with_folder() {
        ::posix_spawn_file_actions_addchdir_np(&actions_, folder_.c_str());
        return &actions_;
    }

private:
    posix_spawn_file_actions_t actions_;
    std::string folder_;
};

// The stand-in's command interpreter is the shell: a batch file given by its path
// runs as a shell script whether or not it is marked executable, as Windows runs
// one through cmd.exe. Anything else runs as it is.
bool runs_through_shell(const std::string& program) {
    return is_batch_file(program) && program.find('/') != std::string::npos;
}
constexpr const char* shell = "/bin/sh";

int check_startable(const std::string& program);

// posix_spawn in the given working folder, searching the PATH for a bare name as
// Windows searches for one.
int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments, Actions& actions) {
    if (runs_through_shell(program)) {
        if (const int error = check_startable(program)) {
            return error;
        }
        std::vector<std::string> script{program};
        script.insert(script.end(), arguments.begin(), arguments.end());
        return spawn(pid, shell, script, actions);
    }
    auto argv = argv_of(program, arguments);
    const posix_spawn_file_actions_t* file_actions = actions.with_folder();
    if (program.find('/') == std::string::npos) {
        return ::posix_spawnp(&pid, program.c_str(), file_actions, nullptr, argv.data(), environ);
    }
    return ::posix_spawn(&pid, program.c_str(), file_actions, nullptr, argv.data(), environ);
}

// Where installers and sign-in start: the profile, as on Windows; the root when
// there is none. The stand-in's other programs start in the root too.
std::string console_folder() { return known_folder(KnownFolder::Profile).value_or("/"); }
constexpr const char* hidden_folder = "/";

int wait_for(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    bool valid() const { return fds_[0] >= 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

private:
    static void close_fd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fds_[2];
};

// Reads both pipes to their end at once, so a child that fills one while we wait
// on the other never blocks.
int drain(Pipe& out, Pipe& err, std::vector<std::uint8_t>& output) {
    pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
    int open = 2;
    std::uint8_t buffer[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else if (i == 0) {
                output.insert(output.end(), buffer, buffer + got);
            }
        }
    }
    return 0;
}

// A program the user could run: a bare name found on the PATH, a path to an
// executable file, or a batch file the shell can read. The terminal emulator
// reports no start failure of its own.
int check_startable(const std::string& program) {
    if (program.find('/') == std::string::npos) {
        for (const std::string& folder : path_folders()) {
            if (is_executable_file(join_path(folder, program))) {
                return 0;
            }
        }
        return ENOENT;
    }
    if (::access(program.c_str(), runs_through_shell(program) ? R_OK : X_OK) != 0) {
        return errno;
    }
    return is_regular_file(program) ? 0 : EACCES;
}

std::optional<std::string> terminal_emulator() {
    const auto display = env_var("DISPLAY");
    const auto wayland = env_var("WAYLAND_DISPLAY");
    if ((!display || display->empty()) && (!wayland || wayland->empty())) {
        return std::nullopt;
    }
    const auto folders = path_folders();
    for (const char* name : {"x-terminal-emulator", "xterm"}) {
        for (const std::string& folder : folders) {
            const std::string candidate = join_path(folder, name);
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

constexpr std::uint32_t console_closed = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Runs the program inside a terminal window through a small shell script that
// records its exit code in a file; the arguments reach it as "$@", never parsed.
ConsoleRun run_in_terminal(const std::string& terminal, const std::string& program,
                           const std::vector<std::string>& arguments) {
    ConsoleRun run;
    if (const int error = check_startable(program)) {
        run.error = start_error(error);
        return run;
    }
    const char* temp = std::getenv("TMPDIR");
    std::string status_file = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/quarn-console-XXXXXX";
    const int fd = ::mkstemp(status_file.data());
    if (fd < 0) {
        run.error = start_error(errno);
        return run;
    }
    ::close(fd);
    std::vector<std::string> terminal_arguments{"-e", "/bin/sh",
                                                "-c", "status=$1; shift; \"$@\"; printf %s $? > \"$status\"",
                                                "sh", status_file};
    if (runs_through_shell(program)) {
        terminal_arguments.emplace_back(shell);
    }
    terminal_arguments.push_back(program);
    terminal_arguments.insert(terminal_arguments.end(), arguments.begin(), arguments.end());
    pid_t pid = 0;
    int status = 0;
    Actions actions(console_folder());
    if (const int error = spawn(pid, terminal, terminal_arguments, actions)) {
        ::unlink(status_file.c_str());
        run.error = start_error(error);
        return run;
    }
    if (const int error = wait_for(pid, status)) {
        ::unlink(status_file.c_str());
        run.error = start_error(error);
        return run;
    }
    run.started = true;
    run.exit_code = console_closed;
    if (FILE* file = std::fopen(status_file.c_str(), "re")) {
        // The shell's "$?"; a file without a number in it leaves the code of a closed console.
        char text[16] = {};
        const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
        unsigned code = 0;
        const auto [end, error] = std::from_chars(text, text + length, code);
        if (error == std::errc{} && end != text) {
            run.exit_code = code;
        }
        (void)std::fclose(file);  // read only: closing cannot lose anything
    }
    ::unlink(status_file.c_str());
    return run;
}

}  // namespace

std::string system_program(std::string_view file_name) { return join_path(stand_in_system_folder, file_name); }

ConsoleRun run_in_console(const std::string& program, const std::vector<std::string>& arguments) {
    ConsoleRun run;
    if (auto builtin = run_builtin(program, arguments)) {
        // The stand-in's console is the terminal the tests run in: what it shows is not checked.
        (void)std::fwrite(builtin->output.data(), 1, builtin->output.size(), stdout);
        (void)std::fflush(stdout);
        run.started = true;
        run.exit_code = builtin->exit_code;
        return run;
    }
    if (const auto terminal = terminal_emulator()) {
        return run_in_terminal(*terminal, program, arguments);
    }
    (void)std::fflush(stdout);  // only orders our output before the child's
    pid_t pid = 0;
    Actions actions(console_folder());
    if (const int error = spawn(pid, program, arguments, actions)) {
        run.error = start_error(error);
        return run;
    }
    int status = 0;
    if (const int error = wait_for(pid, status)) {
        run.error = start_error(error);
        return run;
    }
    run.started = true;
    run.exit_code = exit_code_of(status);
    return run;
}

HiddenRun run_hidden(const std::string& program, const std::vector<std::string>& arguments) {
    HiddenRun run;
    if (auto builtin = run_builtin(program, arguments)) {
        run.started = true;
        run.exit_code = builtin->exit_code;
        run.output.assign(builtin->output.begin(), builtin->output.end());
        return run;
    }
    Pipe out;
    Pipe err;
    if (!out.valid() || !err.valid()) {
        run.error = start_error(errno);
        return run;
    }
    Actions actions(hidden_folder);
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), 2);
    pid_t pid = 0;
    const int spawned = spawn(pid, program, arguments, actions);
    out.close_write();
    err.close_write();
    if (spawned != 0) {
        run.error = start_error(spawned);
        return run;
    }
    const int drained = drain(out, err, run.output);
    out.close_read();  // a child still writing after a failed read gets EPIPE, not a hang
    err.close_read();
    int status = 0;
    const int waited = wait_for(pid, status);
    if (drained != 0 || waited != 0) {
        run.output.clear();
        run.error = start_error(drained != 0 ? drained : waited);
        return run;
    }
    run.started = true;
    run.exit_code = exit_code_of(status);
    return run;
}

}  // namespace platform
