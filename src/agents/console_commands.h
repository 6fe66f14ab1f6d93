#pragma once
// Starting the agents' own installers in a console window, and the words their
// failures turn into.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

// An installer to run: "powershell" or "cmd" (see resolve_program) and its arguments.
struct InstallerCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// "powershell": {SystemRoot}\System32\WindowsPowerShell\v1.0\powershell.exe, or the
// same below the system folder (platform::system_program) when SystemRoot is unset
// or not valid Unicode. Any other name: the value of ComSpec, or cmd.exe in the
// system folder. Never a bare name, which Windows would look up beside the setup.
std::string resolve_program(std::string_view name);

// An exit code as a signed 32-bit decimal: 0xC000013A is "-1073741510".
std::string exit_code_text(std::uint32_t code);

// The command in a console window; done when it exits with 0, else the failure
// text that tells the user what to run themselves.
Status run_installer(std::string_view display_name, const InstallerCommand& command);
