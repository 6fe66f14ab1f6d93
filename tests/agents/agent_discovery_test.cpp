#include "agents/agent_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_machine.h"

namespace {

using agent_test::join;

class FindAgent : public agent_test::AgentMachine {};

TEST_F(FindAgent, TakesTheFirstLineOfTheFirstNameWhereAnswers) {
    if (test_scratch::running_under_wine()) {
        GTEST_SKIP() << "Wine's where.exe is a stub that prints nothing and exits with 0; the scripted where of "
                        "WhereAnswersAreTrimmedAndMustExist stands in for it there";
    }
    // where lists both copies of claude.cmd; claude.exe is never asked for.
    place_tool(join(bin, {"claude.cmd"}));
    place_tool(join(second_bin, {"claude.cmd"}));
    place_tool(join(bin, {"claude.exe"}));
    EXPECT_EQ(find_agent("claude"), join(bin, {"claude.cmd"}));

    place_tool(join(second_bin, {"codex"}));
    EXPECT_EQ(find_agent("codex"), join(second_bin, {"codex"}));
}

TEST_F(FindAgent, FallsBackToWhereEachInstallerPutsItsTool) {
    EXPECT_EQ(find_agent("claude"), std::nullopt);
    EXPECT_EQ(find_agent("codex"), std::nullopt);
    EXPECT_EQ(find_agent("cursor"), std::nullopt);

    place_tool(join(profile, {".local", "bin", "claude"}));
    EXPECT_EQ(find_agent("claude"), join(profile, {".local", "bin", "claude"}));
    place_tool(join(profile, {".local", "bin", "claude.exe"}));
    EXPECT_EQ(find_agent("claude"), join(profile, {".local", "bin", "claude.exe"}));

    place_tool(join(roaming, {"npm", "codex.cmd"}));
    EXPECT_EQ(find_agent("codex"), join(roaming, {"npm", "codex.cmd"}));

    // Byte order of the folder names: 2025.9.30-b is the last, and only it is looked in.
    const std::string versions = join(local, {"cursor-agent", "versions"});
    place_tool(join(versions, {"2025.10.01-a", "cursor-agent.cmd"}));
    EXPECT_EQ(find_agent("cursor"), join(versions, {"2025.10.01-a", "cursor-agent.cmd"}));
    std::filesystem::create_directories(std::filesystem::u8path(join(versions, {"2025.9.30-b"})));
    EXPECT_EQ(find_agent("cursor"), std::nullopt);
    place_tool(join(versions, {"2025.9.30-b", "cursor-agent.exe"}));
    EXPECT_EQ(find_agent("cursor"), join(versions, {"2025.9.30-b", "cursor-agent.exe"}));
    place_tool(join(versions, {"2025.9.30-b", "cursor-agent.cmd"}));
    EXPECT_EQ(find_agent("cursor"), join(versions, {"2025.9.30-b", "cursor-agent.cmd"}));
}

TEST_F(FindAgent, WhereAnswersAreTrimmedAndMustExist) {
    const std::string real = join(bin, {"cursor-agent.cmd"});
    place_tool(real);
    struct Case {
        std::string output;
        std::uint32_t exit_code;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {real + "\r\n", 0, real},
        {"  " + real + " \t \r\n" + join(bin, {"other"}) + "\n", 0, real},
        {real, 0, real},
        {real + "\n", 1, std::nullopt},                                       // where said it found nothing
        {"", 0, std::nullopt},                                                // no first line
        {"\n" + real + "\n", 0, std::nullopt},                                // the first line is empty
        {join(bin, {"gone.cmd"}) + "\r\n" + real + "\r\n", 0, std::nullopt},  // only the first line counts
        {join(bin, {"caf\xE9"}) + "\r\n", 0, std::nullopt},                   // not UTF-8: U+FFFD, no such file
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const auto found = find_agent("cursor", [&](const std::string& name) {
            asked.push_back(name);
            platform::HiddenRun run;
            run.started = name == "cursor-agent.cmd";
            run.exit_code = c.exit_code;
            run.output.assign(c.output.begin(), c.output.end());
            return run;
        });
        EXPECT_EQ(found, c.found) << c.output;
        // Every name is asked in turn until one answers with a path that exists.
        const std::vector<std::string> all = {"cursor-agent.cmd", "cursor-agent.exe", "cursor-agent"};
        EXPECT_EQ(asked, c.found ? std::vector<std::string>{"cursor-agent.cmd"} : all) << c.output;
    }
}

TEST_F(FindAgent, AnUnknownKeyRunsNothingAndFindsNothing) {
    place_tool(join(bin, {"claude.cmd"}));
    for (const char* key : {"", "Claude", "claude.cmd", "cursor-agent", "gemini"}) {
        bool asked = false;
        EXPECT_EQ(find_agent(key,
                             [&](const std::string&) {
                                 asked = true;
                                 return platform::HiddenRun{};
                             }),
                  std::nullopt)
            << key;
        EXPECT_FALSE(asked) << key;
    }
}

}  // namespace
