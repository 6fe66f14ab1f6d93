#pragma once
// A machine of the tests' own for the agent phases: the user's folders (a
// UserSandbox, and the profile), a search path that holds only the tests' folders,
// and stand-in installers and agent tools (the quarn_fake_tool helper under their
// names) where the program looks for them.
//
// In the stand-in the profile is a scratch folder. Under Wine it is the throwaway
// prefix's own (Wine cannot move it for one process): the tools' folders in the
// profile and AppData are cleared before and after each test. On a real Windows
// machine those are the user's, so the tests skip there.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/test_scratch.h"
#include "run_events.h"
#include "support/user_sandbox.h"

namespace agent_test {

class AgentMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Places a stand-in tool at `path`, its name (without extension) saying which
    // one it is. A .cmd is a batch file that runs the helper, as npm's are.
    void place_tool(const std::string& path);
    // The installer (the stand-in "powershell" or "cmd") puts the tool named
    // `tool_file` (e.g. "codex.cmd") at `target` when it runs.
    void installer_places(std::string_view installer, const std::string& tool_file, const std::string& target);
    // The exit code the stand-in of that name ends with.
    void exit_code(std::string_view tool, std::string_view code);
    // "name [argument]..." for every stand-in that ran, in order.
    std::vector<std::string> ran() const;

    // Every message sent on `events` so far.
    std::vector<RunEvent> sent();

    std::string powershell() const;  // where resolve_program finds "powershell"
    std::string cmd() const;         // and "cmd"

    std::string profile, roaming, local;
    std::string bin, second_bin;  // the search path, in this order
    std::optional<test_scratch::Folder> scratch;
    std::optional<UserSandbox> sandbox;
    std::pair<EventSender, EventReceiver> events = make_event_channel();

private:
    void clear_tool_folders();
    std::vector<std::unique_ptr<test_scratch::EnvOverride>> overrides_;
    std::vector<std::string> fake_variables_;
};

std::string join(std::string path, std::initializer_list<std::string_view> components);

// A registry key of the test's own under HKEY_CURRENT_USER, in place of Environment;
// removed with everything in it afterwards.
class ScratchKey {
public:
    ScratchKey();
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    const std::string& path() const { return path_; }
    // The Path value exactly as stored, or nothing when there is none.
    std::optional<platform::RegistryValue> path_value() const;
    void set_path_value(const platform::RegistryValue& value) const;

private:
    std::string path_;
};

}  // namespace agent_test
