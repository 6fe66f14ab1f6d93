/*
 * Pins down which full path a program name becomes, how an exit code is written, and what
 * run_installer reports on success, on a failing exit and on a failed start. The RunInstaller
 * tests point SystemRoot at a scratch folder, so a helper copied to the path that powershell_under
 * builds is what runs, and leaving it out makes the start fail. Failure messages are compared
 * whole, including the command line the user is told to run.
 */
#include <gtest/gtest.h>

#include "agents/console_commands.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"

using test_scratch::EnvOverride;
using test_scratch::Folder;

namespace {

std::string powershell_under(const std::string& root) {
    std::string path = root;
    for (const char* component : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}) {
        path = platform::join_path(path, component);
    }
    return path;
}

// shown() spells out these same arguments, so a change here has to be made there too.
const InstallerCommand claude{"powershell", {"-NoProfile", "-Command", "irm https://claude.example/install.ps1 | iex"}};

}  // namespace

TEST(ResolveProgram, FromSystemRootAndComSpecOrTheSystemFolder) {
    {
        EnvOverride root("SystemRoot", "C:\\Windows");
        EnvOverride comspec("ComSpec", "C:\\Windows\\system32\\cmd.exe");
        EXPECT_EQ(resolve_program("powershell"), powershell_under("C:\\Windows"));
        EXPECT_EQ(resolve_program("cmd"), "C:\\Windows\\system32\\cmd.exe");
        // Exact comparison: anything but "powershell" is the command interpreter.
        EXPECT_EQ(resolve_program("PowerShell"), "C:\\Windows\\system32\\cmd.exe");
    }
    {
        // Never a bare name, which Windows would look up beside the setup first.
        EnvOverride root("SystemRoot", std::nullopt);
        EnvOverride comspec("ComSpec", std::nullopt);
        EXPECT_EQ(resolve_program("powershell"),
                  platform::join_path(platform::join_path(platform::system_program("WindowsPowerShell"), "v1.0"),
                                      "powershell.exe"));
        EXPECT_EQ(resolve_program("cmd"), platform::system_program("cmd.exe"));
    }
}

TEST(ExitCodeText, IsSigned32BitDecimal) {
    // Codes above 0x7FFFFFFF wrap to negative: 0xC000013A is 3221225786, and less 4294967296 that
    // is -1073741510.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0"}, {1, "1"}, {0x7FFFFFFF, "2147483647"}, {0xC000013A, "-1073741510"}, {0xFFFFFFFF, "-1"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(exit_code_text(code), text);
    }
}

class RunInstaller : public ::testing::Test {
protected:
    // scratch_ is declared before root_, so its path exists when SystemRoot is set. The folders
    // are made but no powershell.exe: a test that wants the start to succeed adds it.
    RunInstaller() : root_("SystemRoot", scratch_.path()), no_display_("DISPLAY", std::nullopt) {
        EXPECT_TRUE(platform::create_dirs(platform::join_path(
            platform::join_path(platform::join_path(scratch_.path(), "System32"), "WindowsPowerShell"), "v1.0")));
    }

    // The command as the messages show it: the resolved path, then the arguments joined by spaces,
    // without quotes even around the one that holds spaces.
    std::string shown() const {
        return powershell_under(scratch_.path()) + " -NoProfile -Command irm https://claude.example/install.ps1 | iex";
    }

    Folder scratch_;
    EnvOverride root_;
    EnvOverride no_display_;
};

TEST_F(RunInstaller, ExitCodeZeroIsSuccessOtherCodesAreTheExitText) {
    test_scratch::copy_helper("quarn_test_child", powershell_under(scratch_.path()));
    {
        EnvOverride code("QUARN_TEST_EXIT_CODE", "0");
        const Status status = run_installer("Claude Code", claude);
        EXPECT_TRUE(status) << status.message();
    }
    std::vector<std::pair<std::string, std::string>> codes = {{"3", "3"}};
    if (test_scratch::is_windows()) {
        // Windows only, because a POSIX exit status keeps just the low 8 bits and could not carry
        // this code.
        codes.emplace_back("3221225786", "-1073741510");  // the user closed the console
    }
    for (const auto& [code, text] : codes) {
        EnvOverride exit_code("QUARN_TEST_EXIT_CODE", code);
        const Status status = run_installer("Claude Code", claude);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.message(),
                  "The Claude Code installer exited with " + text +
                      ". Run this yourself in a new terminal, then run this setup again:  " + shown());
    }
}

TEST_F(RunInstaller, StartFailureNamesPowerShellAndTheCommand) {
    // SystemRoot holds no powershell.exe.
    const Status status = run_installer("Codex", claude);
    ASSERT_FALSE(status);
    // Error 2 is "file not found" on Windows and POSIX alike, so one expectation serves both.
    // "Codex" comes from the first argument, the command from the second.
    EXPECT_EQ(status.message(), "Could not start the Codex installer (" + platform::error_description(2) +
                                    "). Security software on this machine may be blocking an unsigned program from "
                                    "launching PowerShell. Run this yourself in a terminal, then run this setup "
                                    "again:  " +
                                    shown());
}
