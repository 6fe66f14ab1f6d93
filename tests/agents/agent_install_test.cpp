#include "agents/agent_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/agent_machine.h"
#include "delivery/delivery_support.h"

namespace {

using agent_test::join;
using ::testing::ElementsAre;

// Keeps the registry key under the tests' own branch; only the fetcher and Cursor's address vary
// between tests.
AgentSettings settings_with(const Fetcher& fetcher, std::string cursor_base) {
    return AgentSettings{fetcher, "https://claude.example", std::move(cursor_base), "Software\\QuarnSetupTests\\Env"};
}

// Only builds the commands and runs nothing, so it needs no pretend machine.
TEST(InstallerCommand, IsTheMakersCommandWithTheBuiltInAddresses) {
    const AgentSettings settings{{}, "https://claude.example", "https://cursor.example"};
    const InstallerCommand claude = installer_command(AgentChoice::ClaudeCode, settings);
    EXPECT_EQ(claude.program, "powershell");
    EXPECT_THAT(claude.arguments,
                ElementsAre("-NoProfile", "-Command", "irm https://claude.example/install.ps1 | iex"));
    // Codex comes from npm, so neither address appears in its command.
    const InstallerCommand codex = installer_command(AgentChoice::Codex, settings);
    EXPECT_EQ(codex.program, "cmd");
    EXPECT_THAT(codex.arguments, ElementsAre("/c", "npm", "i", "-g", "@openai/codex"));
    const InstallerCommand cursor = installer_command(AgentChoice::Cursor, settings);
    EXPECT_EQ(cursor.program, "powershell");
    EXPECT_THAT(cursor.arguments,
                ElementsAre("-NoProfile", "-Command",
                            "irm 'https://cursor.example/install?win32=true' -UseBasicParsing | iex"));
}

class InstallAgent : public agent_test::AgentMachine {
protected:
    // Sends into the channel's first end, which sent() empties from the other. The default address
    // is there for tests that do not install Cursor.
    PhaseResult install(AgentChoice agent, std::string cursor_base = "https://localhost:1") {
        return install_agent(agent, events.first, settings_with({}, std::move(cursor_base)));
    }

    // The events that close every successful phase, differing only in the agent's name.
    std::vector<RunEvent> signed_in(const std::string& name) const {
        return {RunEvent::step("Signing in to " + name),
                RunEvent::detail("  A browser window opens. Finish there, then come back."), RunEvent::ok("Signed in")};
    }

    // The command as failure messages show it: the full path of the program and the arguments
    // joined by spaces without quoting, unlike the log, which has the bare name and brackets.
    std::string shown_claude_command() const {
        return powershell() + " -NoProfile -Command irm https://claude.example/install.ps1 | iex";
    }
};

// Lets a test join its own events to signed_in's and compare the whole sequence at once, so a
// missing, extra or misplaced event fails it.
std::vector<RunEvent> operator+(std::vector<RunEvent> a, const std::vector<RunEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(InstallAgent, AlreadyInstalledGoesStraightToSignIn) {
    // Claude Code's own installer put it under the profile; the search path does not know it.
    place_tool(join(profile, {".local", "bin", "claude.exe"}));
    const PhaseResult result = install(AgentChoice::ClaudeCode);
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.manual_steps.empty());
    // No "Installing" step comes first, and the log below has no installer in it.
    EXPECT_EQ(sent(), std::vector<RunEvent>{RunEvent::ok("Claude Code already installed")} + signed_in("Claude Code"));
    EXPECT_THAT(ran(), ElementsAre("claude [/login]"));
}

TEST_F(InstallAgent, InstalledThenFoundThenSignedIn) {
    installer_places("cmd", "codex.cmd", join(roaming, {"npm", "codex.cmd"}));
    const PhaseResult result = install(AgentChoice::Codex);
    EXPECT_TRUE(result.succeeded) << result.failure;
    EXPECT_EQ(sent(), (std::vector<RunEvent>{RunEvent::step("Installing Codex"), RunEvent::ok("Codex installed")} +
                       signed_in("Codex")));
    EXPECT_THAT(ran(), ElementsAre("cmd [/c] [npm] [i] [-g] [@openai/codex]", "codex [login]"));
}

TEST_F(InstallAgent, AnInstallerThatFailsEndsThePhaseWithWhatToRun) {
    std::vector<std::pair<std::string, std::string>> codes = {{"3", "3"}};
    // The code is shown as a signed 32-bit number: 3221225786 - 4294967296 = -1073741510. It is
    // tried on Windows only, as POSIX exit statuses keep just 8 bits.
    if (test_scratch::is_windows()) codes.emplace_back("3221225786", "-1073741510");  // its console was closed
    for (const auto& [code, shown] : codes) {
        exit_code("powershell", code);
        installer_places("powershell", "claude.exe", join(profile, {".local", "bin", "claude.exe"}));
        const PhaseResult result = install(AgentChoice::ClaudeCode);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.failure,
                  "The Claude Code installer exited with " + shown +
                      ". Run this yourself in a new terminal, then run this setup again:  " + shown_claude_command());
        // No sign-in after a failed installer, even though it left the tool behind.
        EXPECT_EQ(sent(), std::vector<RunEvent>{RunEvent::step("Installing Claude Code")});
        // Otherwise the next round would find the tool already installed and never run the
        // installer. The events need no such reset, since sent() has emptied the channel.
        std::filesystem::remove(std::filesystem::u8path(join(profile, {".local", "bin", "claude.exe"})));
    }
}

TEST_F(InstallAgent, AnInstallerThatCannotStartEndsThePhase) {
    // With its file gone the program cannot be started, which gives error 2, "file not found", in
    // the message below.
    std::filesystem::remove(std::filesystem::u8path(powershell()));
    const PhaseResult result = install(AgentChoice::ClaudeCode);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.failure, "Could not start the Claude Code installer (" + platform::error_description(2) +
                                  "). Security software on this machine may be blocking an unsigned program from "
                                  "launching PowerShell. Run this yourself in a terminal, then run this setup "
                                  "again:  " +
                                  shown_claude_command());
    EXPECT_EQ(sent(), std::vector<RunEvent>{RunEvent::step("Installing Claude Code")});
}

TEST_F(InstallAgent, AnInstallerThatSucceedsButLeavesNothingFindableFails) {
    // The installer exits normally, but this folder is not among those looked in, so the second
    // lookup comes back empty.
    installer_places("cmd", "codex.cmd", join(roaming, {"node_modules", "codex.cmd"}));
    const PhaseResult result = install(AgentChoice::Codex);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.failure,
              "Codex still could not be found after installing. Open a new terminal, run it once, "
              "then run this setup again.");
    EXPECT_EQ(sent(), std::vector<RunEvent>{RunEvent::step("Installing Codex")});
    // The log ends with the installer: no sign-in is tried.
    EXPECT_THAT(ran(), ElementsAre("cmd [/c] [npm] [i] [-g] [@openai/codex]"));
}

TEST_F(InstallAgent, CursorFallsBackToItsOwnInstallerWhenThePackageFails) {
    const delivery_test::Servers* servers = delivery_test::servers();
    ASSERT_NE(servers, nullptr);
    // The server has nothing under this path, so the download fails with a 404.
    const std::string base = servers->nginx("/no-cursor-here");
    installer_places("powershell", "cursor-agent.cmd",
                     join(local, {"cursor-agent", "versions", "1.0", "cursor-agent.cmd"}));
    const PhaseResult result =
        install_agent(AgentChoice::Cursor, events.first, settings_with(servers->fetcher(), base));
    EXPECT_TRUE(result.succeeded) << result.failure;
    const std::vector<RunEvent> events_sent = sent();
    // Stops before the indexing below if events are missing: the step, the warning, "installed"
    // and the three of the sign-in make 6.
    ASSERT_EQ(events_sent.size(), 6u);
    EXPECT_EQ(events_sent[0], RunEvent::step("Installing Cursor"));
    EXPECT_EQ(events_sent[1].kind, RunEvent::Kind::Warn);
    // A pattern, because the text around the 404 is left open. The base address goes into it
    // unescaped, so its dots match any character.
    EXPECT_THAT(
        events_sent[1].text,
        delivery_test::Matches(
            base +
            R"(/install\?win32=true could not be downloaded: .*404.* Falling back to Cursor's own installer\.)"));
    EXPECT_EQ(std::vector<RunEvent>(events_sent.begin() + 2, events_sent.end()),
              std::vector<RunEvent>{RunEvent::ok("Cursor installed")} + signed_in("Cursor"));
    // The installer runs with the same base address that failed to download, followed by the
    // sign-in with the tool it placed.
    EXPECT_THAT(ran(), ElementsAre("powershell [-NoProfile] [-Command] [irm '" + base +
                                       "/install?win32=true' -UseBasicParsing | iex]",
                                   "cursor-agent [login]"));
}

}  // namespace
