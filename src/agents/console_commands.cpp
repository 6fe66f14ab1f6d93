// Agent installers run in a console window of their own.

#include "agents/console_commands.h"

#include "platform/platform.h"

// Without SystemRoot or ComSpec, the program in the system folder itself: a bare
// name is looked up beside the setup (Downloads) and in its working folder first.
std::string resolve_program(std::string_view name) {
    if (name == "powershell") {
        const auto root = platform::env_var("SystemRoot");
        const std::string folder =
            root ? platform::join_path(platform::join_path(*root, "System32"), "WindowsPowerShell")
                 : platform::system_program("WindowsPowerShell");
        return platform::join_path(platform::join_path(folder, "v1.0"), "powershell.exe");
    }
    if (const auto comspec = platform::env_var("ComSpec")) {
        return *comspec;
    }
    return platform::system_program("cmd.exe");
}

std::string exit_code_text(std::uint32_t code) { return std::to_string(static_cast<std::int32_t>(code)); }

Status run_installer(std::string_view display_name, const InstallerCommand& command) {
    const std::string program = resolve_program(command.program);
    // For the user to copy into a terminal, so no quoting.
    std::string shown = program + " ";
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
        shown += (i == 0 ? "" : " ") + command.arguments[i];
    }
    const platform::ConsoleRun run = platform::run_in_console(program, command.arguments);
    const std::string name(display_name);
    if (!run.started) {
        return Failure{"Could not start the " + name + " installer (" + run.error.description +
                       "). Security software on this machine may be blocking an unsigned program from launching "
                       "PowerShell. Run this yourself in a terminal, then run this setup again:  " +
                       shown};
    }
    if (run.exit_code != 0) {
        return Failure{"The " + name + " installer exited with " + exit_code_text(run.exit_code) +
                       ". Run this yourself in a new terminal, then run this setup again:  " + shown};
    }
    return Status::done();
}
