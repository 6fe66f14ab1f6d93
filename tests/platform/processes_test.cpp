/*
 * Checks how the platform layer starts other programs, first as text and then with real processes.
 * The command-line tests compare the exact string built for an ordinary program or a batch file.
 * The run tests start a small helper program, hidden or in a console, and steer it through
 * QUARN_TEST_ environment variables, which have to be set before the run because the helper
 * inherits them at its start. The helper answers with its exit code, its output or a name=value
 * report file, and the tests compare that answer with what was passed in. Scratch folders and
 * overrides undo themselves at the end of their scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/platform.h"
#include "platform/test_scratch.h"

using test_scratch::EnvOverride;
using test_scratch::Folder;

namespace {

std::string child() { return test_scratch::helper_program("quarn_test_child"); }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// What the child prints for these arguments.
std::string bracketed(const std::vector<std::string>& arguments) {
    // Brackets make the boundaries visible: {"a b", ""} gives "[a b]\n[]\n", so an argument that
    // was split, joined with its neighbour or dropped for being empty changes the text.
    std::string out;
    for (const auto& argument : arguments) {
        out += "[" + argument + "]\n";
    }
    return out;
}

// Binary mode keeps line ends as given, which matters for the scripts written here: on Windows
// text mode would turn "\r\n" into "\r\r\n". The stream closes on return, so the file is complete
// before a caller runs it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out << text;
}

// Arguments that each must reach the program whole and unchanged.
const std::vector<std::string> awkward_arguments = {
    "",
    "plain",
    "two words",
    "tab\there",
    "quote\"inside",
    "\"",
    "trailing\\",
    "trailing space\\",
    "two\\\\",
    "back\\\"quote",
    "\\\\server\\share\\",
    "C:\\Program Files\\x",
    "%PATH%",
    "a&b|c<d>e^f",
    "caf\xC3\xA9 \xE2\x9C\x93",
};

}  // namespace

TEST(CommandLine, QuotesAndEscapesByTheWindowsRule) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{}, R"("C:\p\x.exe")"},
        {{"-NoProfile"}, R"("C:\p\x.exe" -NoProfile)"},
        {{""}, R"("C:\p\x.exe" "")"},
        {{"a b", "tab\tx"}, "\"C:\\p\\x.exe\" \"a b\" \"tab\tx\""},
        {{"say \"hi\""}, R"("C:\p\x.exe" "say \"hi\"")"},
        {{"a\"b"}, R"("C:\p\x.exe" a\"b)"},
        {{"dir\\"}, R"("C:\p\x.exe" dir\)"},
        {{"dir x\\"}, R"("C:\p\x.exe" "dir x\\")"},
        {{"a\\\\\"b"}, R"("C:\p\x.exe" a\\\\\"b)"},
        {{"\\\\server\\share"}, R"("C:\p\x.exe" \\server\share)"},
        {{"irm https://h/install.ps1 | iex"}, R"("C:\p\x.exe" "irm https://h/install.ps1 | iex")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::command_line("C:\\p\\x.exe", c.arguments), c.line);
    }
}

// The command interpreter parses the line before the script sees it, so its rules differ from an
// ordinary program's: a quote is doubled instead of getting a backslash, and characters such as &
// or ! put the argument in quotes. A line break has no form that would survive, so the answer is
// no line at all, even when only a later argument holds one.
TEST(BatchCommandLine, EscapesForTheInterpreterOrRefuses) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> line;
    };
    // The first of the two quotes after /c is still open here; the last quote of each expected
    // line closes it, and the interpreter strips that outer pair. /e:ON is needed for the %cd:~,%
    // form below, and /v:OFF keeps !v! from being expanded.
    const std::string start = R"(cmd.exe /e:ON /v:OFF /d /c ""C:\a b\s.cmd")";
    // Each percent sign becomes %%cd:~,%. The part %cd:~,% is an empty substring of the current
    // folder and expands to nothing, so one plain percent sign is left and PATH is no longer
    // enclosed as a variable name.
    const Case cases[] = {
        {{"login"}, start + R"( login")"},
        {{"/login", "-x", "a.b:c@d"}, start + R"( /login -x a.b:c@d")"},
        {{""}, start + R"( """)"},
        {{"a b"}, start + R"( "a b"")"},
        {{"dir\\"}, start + R"( "dir\\"")"},
        {{"a&b"}, start + R"( "a&b"")"},
        {{"x\" & calc & \""}, start + R"( "x"" & calc & """")"},
        {{"%PATH%"}, start + R"( "%%cd:~,%PATH%%cd:~,%"")"},
        {{"!v!"}, start + R"( "!v!"")"},
        {{"caf\xC3\xA9"}, start + " caf\xC3\xA9\""},
        {{"bell\x07"}, start + " \"bell\x07\"\""},
        {{"line\nbreak"}, std::nullopt},
        {{"ok", "carriage\rreturn"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::batch_command_line("C:\\a b\\s.cmd", c.arguments), c.line) << c.arguments.back();
    }
    // The script's own path gets the same treatment of percent signs as the arguments, and its
    // quotes shield the ampersand.
    EXPECT_EQ(platform::batch_command_line("C:\\Users\\A&B 100%\\npm\\codex.cmd", {"login"}),
              R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Users\A&B 100%%cd:~,%\npm\codex.cmd" login")");
    // These paths are refused instead of escaped: a quote would end the quoted path early, and a
    // trailing backslash names a folder, not a script.
    EXPECT_EQ(platform::batch_command_line("C:\\a\"b.cmd", {}), std::nullopt);
    EXPECT_EQ(platform::batch_command_line("C:\\dir\\", {}), std::nullopt);
}

TEST(BatchFile, RecognisedByExtensionAsWindowsDoes) {
    // Windows drops dots and spaces at the end of a file name, so "x.cmd . " opens x.cmd and has
    // to count as a batch file. Below, only the last extension decides: x.bat.exe is an ordinary
    // program.
    for (const char* name : {"x.cmd", "X.CMD", "a\\b.Bat", "x.cmd.", "x.cmd . "}) {
        EXPECT_TRUE(platform::is_batch_file(name)) << name;
    }
    for (const char* name : {"x.exe", "cmd", "x.cmdx", "x.bat.exe", ".cm"}) {
        EXPECT_FALSE(platform::is_batch_file(name)) << name;
    }
}

// The round trip checks the quoting against the child's own splitting of its command line, which
// the comparison of strings above cannot do.
TEST(RunHidden, EveryArgumentArrivesWhole) {
    const auto run = platform::run_hidden(child(), awkward_arguments);
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(text_of(run.output), bracketed(awkward_arguments));
}

TEST(RunHidden, ExitCodesStandardInputAndStartFailure) {
    std::vector<std::uint32_t> codes = {0, 3, 255};
    // Elsewhere only the low eight bits of an exit code reach the parent, so the 32-bit code is
    // tried on Windows alone.
    if (test_scratch::is_windows()) {
        codes.push_back(0xC000013A);  // what a closed console gives
    }
    for (std::uint32_t code : codes) {
        // Lives for one pass of the loop, so the last code is no longer set when the runs below
        // start.
        EnvOverride exit_code("QUARN_TEST_EXIT_CODE", std::to_string(code));
        EXPECT_EQ(platform::run_hidden(child(), {}).exit_code, code);
    }

    EnvOverride read_stdin("QUARN_TEST_READ_STDIN", "1");
    const auto run = platform::run_hidden(child(), {"x"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(text_of(run.output), "[x]\n[stdin 0]\n");  // empty, and no hang waiting for it

    Folder dir;
    const auto missing = platform::run_hidden(dir / "missing.exe", {});
    EXPECT_FALSE(missing.started);
    // 2 means "file not found" both as a Windows error and as errno, so one number serves on
    // either system.
    EXPECT_EQ(missing.error.code, 2u);
    EXPECT_EQ(missing.error.description, platform::error_description(2));
}

TEST(RunHidden, FullStandardErrorDoesNotDeadlock) {
    // A child blocks once a pipe it writes to is full and nobody reads it. If standard error were
    // left unread, the child would never end and neither would the wait for it.
    EnvOverride flood("QUARN_TEST_FLOOD", std::to_string(1 << 20));  // far beyond a pipe's buffer
    const auto run = platform::run_hidden(child(), {"x"});
    ASSERT_TRUE(run.started);
    const std::string output = text_of(run.output);
    // Four bytes are "[x]\n" and the other 1,048,576 are the flood on standard output, which must
    // not be cut short either.
    ASSERT_EQ(output.size(), 4u + (1u << 20));
    EXPECT_EQ(output.substr(0, 4), "[x]\n");
    EXPECT_EQ(output.find('e'), std::string::npos);  // standard error is dropped
}

namespace {

// A batch file that hands its arguments on to the child program unchanged.
std::string forwarding_script(const std::string& folder) {
    // The name has a space and the .cmd extension on either system. In the batch form the leading
    // @ keeps the command itself out of the output, and %* passes on the rest of the line as it
    // came. In the shell form "$@" keeps each argument separate, and exec makes the child's exit
    // code the script's own.
    const std::string script = platform::join_path(folder, "echo args.cmd");
    if (test_scratch::is_windows()) {
        write_text(script, "@\"" + child() + "\" %*\r\n");
    } else {
        write_text(script, "#!/bin/sh\nexec '" + child() + "' \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    return script;
}

}  // namespace

TEST(RunHidden, BatchFileGetsHostileArgumentsAsPlainText) {
    Folder dir;
    // The folder stands for a user's profile whose name holds an ampersand.
    const std::string folder = dir / "A&B (x)";
    ASSERT_TRUE(platform::create_dirs(folder));
    const std::string script = forwarding_script(folder);
    const std::string marker = dir / "pwned";
    // Several of these would create the marker file if the interpreter took them as commands. The
    // marker is checked besides the output, since a command could run and still leave the printed
    // arguments looking right. Percent signs have a test of their own because Wine handles them
    // differently.
    const std::vector<std::string> hostile = {
        "login",
        "a&b",
        "x\" & echo pwned > \"" + marker + "\" & \"",
        "\" | echo pwned > \"" + marker + "\"",
        "!PATH!",
        "^caret|pipe<less>greater",
        "two words",
        "",
        "trailing\\",
        "C:\\Users\\A&B\\x",
    };
    const auto run = platform::run_hidden(script, hostile);
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(text_of(run.output), bracketed(hostile));
    EXPECT_FALSE(platform::path_exists(marker));

    if (test_scratch::is_windows()) {
        // No command line can be built for a line break, so the run has to fail before any
        // interpreter starts, with an error code of its own.
        const auto refused = platform::run_hidden(script, {"line\nbreak"});
        EXPECT_FALSE(refused.started);
        EXPECT_EQ(refused.error.code, 160u);  // ERROR_BAD_ARGUMENTS
    }
}

TEST(RunHidden, BatchFileGetsPercentSignsUnexpanded) {
    if (test_scratch::running_under_wine()) {
        GTEST_SKIP() << "Wine's cmd.exe expands %cd:~,% differently from Windows, so %NAME% is expanded there";
    }
    Folder dir;
    // The folder's name holds %PATH% too, so the script is found only when its own path is left
    // unexpanded.
    const std::string folder = dir / "100%PATH%";
    ASSERT_TRUE(platform::create_dirs(folder));
    const std::vector<std::string> percent = {"%PATH%", "%%", "50%", "%~1", "a%b%c"};
    const auto run = platform::run_hidden(forwarding_script(folder), percent);
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(text_of(run.output), bracketed(percent));
}

// One batch file both interpreters read, not marked executable: the shell runs the
// first line (":" does nothing) and the command interpreter skips it as a label.
TEST(BatchFile, RunsThroughTheInterpreterHiddenOrInAConsole) {
    // With either display variable set, the console run outside Windows would look for a terminal
    // window, so both are cleared.
    EnvOverride no_display("DISPLAY", std::nullopt);
    EnvOverride no_wayland("WAYLAND_DISPLAY", std::nullopt);
    Folder dir;
    const std::string script = dir / "agent.cmd";
    // The shell leaves at "exit 3" and never reads the two lines meant for the command
    // interpreter. The # turns the carriage return into a comment; without it the shell would see
    // it as part of the exit command. %~1 is the first argument without its quotes.
    write_text(script, ":; echo \"[$1]\"; exit 3 #\r\n@echo [%~1]\r\n@exit /b 3\r\n");
    const auto hidden = platform::run_hidden(script, {"login"});
    ASSERT_TRUE(hidden.started) << hidden.error.description;
    EXPECT_EQ(hidden.exit_code, 3u);
    // Wine's interpreter echoes the label line first; Windows' does not.
    std::string output = text_of(hidden.output);
    std::erase(output, '\r');
    // Only the end is compared, which allows for the echoed label line; the carriage returns are
    // gone by now, so one text fits both interpreters.
    EXPECT_TRUE(output.ends_with("[login]\n")) << output;

    const auto console = platform::run_in_console(script, {"login"});
    ASSERT_TRUE(console.started) << console.error.description;
    EXPECT_EQ(console.exit_code, 3u);
}

TEST(RunInConsole, WaitsAndReportsExitCodeOrStartFailure) {
    EnvOverride no_display("DISPLAY", std::nullopt);
    EnvOverride no_wayland("WAYLAND_DISPLAY", std::nullopt);
    // 3221225786 is 0xC000013A in decimal. It has the top bit set, so it also shows that the code
    // is carried as an unsigned 32-bit number.
    EnvOverride exit_code("QUARN_TEST_EXIT_CODE", test_scratch::is_windows() ? "3221225786" : "7");
    const auto run = platform::run_in_console(child(), {"console run"});
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(run.exit_code, test_scratch::is_windows() ? 0xC000013Au : 7u);

    Folder dir;
    const auto missing = platform::run_in_console(dir / "missing.exe", {});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error.description, platform::error_description(missing.error.code));
}

TEST(RunInConsole, OpensATerminalWindowWhenADisplayIsSet) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "the terminal emulator is the stand-in's way to a console window";
    }
    Folder dir;
    // A terminal emulator that runs what follows -e, or one closed before it ends.
    const std::string bin = dir / "bin";
    ASSERT_TRUE(platform::create_dirs(bin));
    const std::string terminal = platform::join_path(bin, "x-terminal-emulator");
    // Exit code 9 would show that the emulator was called without -e as its first argument.
    // Otherwise it drops -e and becomes the given command, so the child's own code 5 has to come
    // back.
    write_text(terminal, "#!/bin/sh\n[ \"$1\" = -e ] || exit 9\nshift\nexec \"$@\"\n");
    std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);
    EnvOverride display("DISPLAY", ":99");
    // The test's folder comes first, so its emulator is found before an installed one; the system
    // folders stay for the tools a script calls.
    EnvOverride path("PATH", bin + ":/usr/bin:/bin");
    EnvOverride exit_code("QUARN_TEST_EXIT_CODE", "5");
    // If a shell on the way expanded the second argument, touch would run and leave the file that
    // is checked below.
    auto run = platform::run_in_console(child(), {"a b", "$(touch " + (dir / "pwned") + ")"});
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(run.exit_code, 5u);
    EXPECT_FALSE(platform::path_exists(dir / "pwned"));

    // This emulator ends with 0 without having run anything. The result must be the code of a
    // closed console, not that 0, which would pass for a successful run. Overwriting the file
    // keeps its execute permission.
    write_text(terminal, "#!/bin/sh\nexit 0\n");
    run = platform::run_in_console(child(), {});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0xC000013Au);

    // A program that cannot start is a start failure, not the terminal's exit code.
    run = platform::run_in_console(dir / "missing", {});
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.error.code, 2u);
}

namespace {

// What the child wrote to its report file (see helpers/child.cpp), as name=value pairs.
std::map<std::string, std::string> read_report(const std::string& path) {
    // Splits at the first equals sign, so a value may hold others. Lines without one are skipped,
    // a repeated name keeps its last value, and a missing file gives an empty map.
    std::map<std::string, std::string> report;
    std::ifstream in(std::filesystem::u8path(path));
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return report;
}

std::string system_folder() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return test_scratch::to_utf8(std::filesystem::path(std::wstring(folder, length)));
#else
    return "/";
#endif
}

}  // namespace

TEST(StartedPrograms, NeverStartInOurWorkingFolder) {
    Folder dir;
    // Our own working folder stands for Downloads, where a planted program could lie.
    const std::string downloads = dir / "Downloads";
    ASSERT_TRUE(platform::create_dirs(downloads));
    // Declared after the scratch folder and so destroyed before it: the process leaves Downloads
    // first, since Windows does not remove a folder that is some process's working folder.
    const test_scratch::WorkingFolder ours(downloads);
    const std::string report = dir / "report.txt";
    EnvOverride report_to("QUARN_TEST_REPORT", report);
    // A value of ours that the child must not see instead of its own.
    EnvOverride setting("NoDefaultCurrentDirectoryInExePath", "0");
    EnvOverride no_display("DISPLAY", std::nullopt);
    EnvOverride no_wayland("WAYLAND_DISPLAY", std::nullopt);
    const std::string profile = dir / "profile";
    ASSERT_TRUE(platform::create_dirs(profile));
    EnvOverride home("HOME", profile);  // the stand-in's profile; Windows asks the shell
    // Asked only after HOME is overridden, so that it names the scratch profile. The "?" matches
    // no folder, so an unknown profile fails the comparison below.
    const std::string expected_profile = platform::known_folder(platform::KnownFolder::Profile).value_or("?");

    // The system's queries start in the system folder.
    const auto hidden = platform::run_hidden(child(), {});
    ASSERT_TRUE(hidden.started) << hidden.error.description;
    auto child_saw = read_report(report);
    EXPECT_EQ(child_saw["cwd"], system_folder());

    // Installers and sign-in start in the user's profile.
    std::filesystem::remove(std::filesystem::u8path(report));
    const auto console = platform::run_in_console(child(), {});
    ASSERT_TRUE(console.started) << console.error.description;
    // The first run's report was deleted above, so these values can only come from the console
    // run; at() throws when the child did not report one.
    const auto console_saw = read_report(report);
    EXPECT_EQ(console_saw.at("cwd"), expected_profile);

    if (test_scratch::is_windows()) {
        // So that a command interpreter they run does not search its working folder either.
        EXPECT_EQ(child_saw["NoDefaultCurrentDirectoryInExePath"], "1");
        EXPECT_EQ(console_saw.at("NoDefaultCurrentDirectoryInExePath"), "1");
    }
}

TEST(RunHidden, TheChildInheritsOnlyItsOwnHandles) {
#ifndef _WIN32
    GTEST_SKIP() << "the stand-in's own descriptors are all close-on-exec; the handle list is a Windows concern";
#else
    Folder dir;
    const std::string path = dir / "another run's pipe.txt";
    write_text(path, "x");
    // Inheritable, as another run's pipe ends are while that run starts its child.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE other = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // An inherited handle has the same number in the child as here, so the number is all the child
    // needs to look for it.
    EnvOverride handle("QUARN_TEST_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(other)));
    const std::string report = dir / "report.txt";
    EnvOverride report_to("QUARN_TEST_REPORT", report);

    const auto run = platform::run_hidden(child(), {});
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(read_report(report)["handle"], "closed");

    // The same child started as without a handle list does see it: the check above
    // can tell a leak.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given, so it needs a buffer of its own
    // and not a literal.
    std::wstring line = L"\"" + std::filesystem::u8path(child()).wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    // The child must have ended before its report is read, and the handle stays open here until
    // then. A report left over from the first run would say "closed" and fail the last check.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(other);
    EXPECT_NE(read_report(report)["handle"].find("another run's pipe.txt"), std::string::npos);
#endif
}

// A console host is a second process start beside every query; a batch file's
// interpreter keeps a hidden console, or each console program it starts would
// open a window of its own.
TEST(RunHidden, AProgramRunsWithoutAConsoleABatchFileInOneItShares) {
    if (!test_scratch::is_windows()) {
        GTEST_SKIP() << "consoles are a Windows concern";
    }
    Folder dir;
    const std::string report = dir / "report.txt";
    EnvOverride report_to("QUARN_TEST_REPORT", report);

    const auto program = platform::run_hidden(child(), {});
    ASSERT_TRUE(program.started) << program.error.description;
    EXPECT_EQ(read_report(report)["console"], "none");

    // Removed so that the second reading can come only from the batch file's run.
    std::filesystem::remove(std::filesystem::u8path(report));
    const auto batch = platform::run_hidden(forwarding_script(dir.path()), {});
    ASSERT_TRUE(batch.started) << batch.error.description;
    EXPECT_EQ(read_report(report)["console"], "2") << "the interpreter and the program it started";
}

TEST(SystemProgram, IsAFullPathInTheSystemFolder) {
    // A full path leaves Windows no search to make, so a program of the same name in another
    // folder is not started instead.
    const std::string tasklist = platform::system_program("tasklist.exe");
#ifdef _WIN32
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    const std::string expected = test_scratch::to_utf8(std::filesystem::path(std::wstring(folder, length))) +
                                 "\\tasklist.exe";
    EXPECT_EQ(tasklist, expected);
    EXPECT_TRUE(platform::path_exists(tasklist));
#else
    EXPECT_EQ(tasklist, "<stand-in>/tasklist.exe");
#endif
}
