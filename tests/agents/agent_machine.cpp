/*
 * Builds the pretend machine the agent tests run on: scratch folders serve as the search path and
 * system root, and each program is a copy of one helper that logs how it was called. SetUp points
 * the environment at these folders, tests then place tools and steer the helper through
 * QUARN_FAKE_ variables, and ran() and sent() read back what happened. TearDown clears the
 * variables and the tool folders. ScratchKey stands apart and gives a test a registry key that
 * lasts as long as the object.
 */
#include "agents/agent_machine.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "platform/platform.h"

namespace agent_test {

namespace fs = std::filesystem;

std::string join(std::string path, std::initializer_list<std::string_view> components) {
    for (std::string_view component : components) path = platform::join_path(path, component);
    return path;
}

namespace {

// Goes through u8string so that the bytes are read as UTF-8; on Windows a plain std::string would
// be taken in the ANSI code page.
fs::path native(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

// Makes a tool's name fit for an environment variable: "cursor-agent" becomes "CURSOR_AGENT". Only
// ASCII letters change, whatever the locale.
std::string upper_name(std::string_view tool) {
    std::string name;
    for (char c : tool) name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
}

std::string stem(const std::string& file) { return test_scratch::to_utf8(native(file).stem()); }

}  // namespace

void AgentMachine::SetUp() {
    if (UserSandbox::unavailable()) {
        GTEST_SKIP() << "these tests write into this user's own AppData and profile; they run in the Windows lane's "
                        "throwaway Wine prefix only";
    }
    scratch.emplace();
    sandbox.emplace();
    // Each override lives in overrides_ until TearDown; a value of nullopt stands for an unset
    // variable.
    auto set = [&](const char* name, std::optional<std::string> value) {
        overrides_.push_back(std::make_unique<test_scratch::EnvOverride>(name, std::move(value)));
    };
    roaming = sandbox->roaming();
    local = sandbox->local();
    if (test_scratch::is_windows()) {
        profile = *platform::known_folder(platform::KnownFolder::Profile);
    } else {
        profile = *scratch / "home";
        set("HOME", profile);
        set("DISPLAY", std::nullopt);  // consoles run on the test's own output, not in a terminal window
        set("WAYLAND_DISPLAY", std::nullopt);
    }
    // Needs profile, roaming and local to be set already. It removes what an interrupted run may
    // have left.
    clear_tool_folders();
    bin = *scratch / "bin";
    // The blank in the name takes paths with spaces through the lookup and the launch.
    second_bin = *scratch / "more bin";
    for (const std::string& folder : {profile, bin, second_bin}) fs::create_directories(native(folder));
    set("PATH", bin + (test_scratch::is_windows() ? ";" : ":") + second_bin);
    // resolve_program's "powershell" and "cmd" are the stand-ins under this root.
    const std::string root = *scratch / "system root";
    set("SystemRoot", root);
    set("ComSpec", join(root, {"cmd.exe"}));
    set("QUARN_FAKE_LOG", *scratch / "ran.txt");
    // Also creates the system root itself, which cmd.exe is copied into below.
    fs::create_directories(native(powershell()).parent_path());
    test_scratch::copy_helper("quarn_fake_tool", powershell());
    test_scratch::copy_helper("quarn_fake_tool", cmd());
}

void AgentMachine::TearDown() {
    for (const std::string& variable : fake_variables_) platform::set_env_var(variable, std::nullopt);
    // This runs after a skipped SetUp too. The folder names are still empty then, so nothing may
    // be deleted by them.
    if (sandbox) clear_tool_folders();
    overrides_.clear();
    sandbox.reset();
}

// What the tests put in the known folders, and nothing else there.
void AgentMachine::clear_tool_folders() {
    // With an error_code, a folder that cannot be removed does not throw out of the fixture.
    std::error_code ignored;
    fs::remove_all(native(join(profile, {".local", "bin"})), ignored);
    fs::remove_all(native(join(roaming, {"npm"})), ignored);
    fs::remove_all(native(join(local, {"cursor-agent"})), ignored);
}

std::string AgentMachine::powershell() const {
    return join(*scratch / "system root", {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"});
}

std::string AgentMachine::cmd() const { return join(*scratch / "system root", {"cmd.exe"}); }

// A .cmd has to be a real script, so it becomes a batch file that starts the helper; any other
// name is the helper itself.
void AgentMachine::place_tool(const std::string& path) {
    fs::create_directories(native(path).parent_path());
    if (native(path).extension() != ".cmd") {
        test_scratch::copy_helper("quarn_fake_tool", path);
        return;
    }
    // The helper under the tool's name, in a folder of its own, run by the batch file
    // (the stand-in's command interpreter is the shell).
    const bool windows = test_scratch::is_windows();
    // Named after the tool without its ending, so cursor-agent.cmd runs a helper called
    // cursor-agent.
    const std::string program = join(*scratch / "tools", {stem(path) + (windows ? ".exe" : "")});
    fs::create_directories(native(program).parent_path());
    test_scratch::copy_helper("quarn_fake_tool", program);
    // Binary, so the line endings are written exactly as given.
    std::ofstream batch(native(path), std::ios::binary);
    if (windows) {
        // "@" keeps the command from being echoed, the quotes allow for blanks in the path, and %*
        // hands on the arguments.
        batch << "@\"" << program << "\" %*\r\n";
    } else {
        // exec makes the helper's exit status the script's own, and "$@" keeps each argument
        // whole.
        batch << "exec '" << program << "' \"$@\"\n";
    }
}

void AgentMachine::installer_places(std::string_view installer, const std::string& tool_file,
                                    const std::string& target) {
    const std::string prepared = join(*scratch / "prepared", {tool_file});
    // A prepared .cmd names its helper by full path, so it still works once copied to `target`.
    place_tool(prepared);
    const std::string key = "QUARN_FAKE_" + upper_name(installer);
    // For "powershell" this sets QUARN_FAKE_POWERSHELL_COPY_FROM, which the helper running under
    // that name goes by.
    platform::set_env_var(key + "_COPY_FROM", prepared);
    platform::set_env_var(key + "_COPY_TO", target);
    fake_variables_.push_back(key + "_COPY_FROM");
    fake_variables_.push_back(key + "_COPY_TO");
}

// Holds for each later run of the tool until TearDown or another call.
void AgentMachine::exit_code(std::string_view tool, std::string_view code) {
    const std::string key = "QUARN_FAKE_" + upper_name(tool) + "_EXIT";
    platform::set_env_var(key, std::string(code));
    fake_variables_.push_back(key);
}

// The whole log since SetUp, not just what is new; if nothing has run there is no file and the
// list is empty.
std::vector<std::string> AgentMachine::ran() const {
    std::ifstream in(native(*scratch / "ran.txt"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes the events out of the channel without waiting, so a second call returns only what was sent
// in between.
std::vector<RunEvent> AgentMachine::sent() {
    std::vector<RunEvent> all;
    while (auto event = events.second.try_receive()) all.push_back(std::move(*event));
    return all;
}

ScratchKey::ScratchKey() {
    // Unique across the test programs that share one registry (under Wine, one prefix).
    static std::mt19937_64 random{std::random_device{}()};
    path_ = "Software\\QuarnSetupTests\\Environment-" + std::to_string(random());
    const platform::RegistryResult created = platform::create_registry_key(path_);
    EXPECT_EQ(created.error, 0u) << platform::error_description(created.error);
}

ScratchKey::~ScratchKey() { (void)platform::delete_registry_tree(path_); }

// nullopt means that the value does not exist; other errors fail the test.
std::optional<platform::RegistryValue> ScratchKey::path_value() const {
    const platform::RegistryResult opened = platform::open_registry_key(path_);
    EXPECT_EQ(opened.error, 0u);
    const platform::RegistryRead read = platform::read_registry_value(opened.key, "Path");
    if (read.error == platform::error_file_not_found) return std::nullopt;
    EXPECT_EQ(read.error, 0u) << platform::error_description(read.error);
    return read.value;
}

// ASSERT returns from this method only, so the calling test goes on after a failure.
void ScratchKey::set_path_value(const platform::RegistryValue& value) const {
    const platform::RegistryResult opened = platform::open_registry_key(path_);
    ASSERT_EQ(opened.error, 0u);
    ASSERT_EQ(platform::set_registry_value(opened.key, "Path", value), 0u);
}

}  // namespace agent_test
