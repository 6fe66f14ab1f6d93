#include "agents/agent_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_machine.h"

namespace {

using agent_test::join;

class FindAgent : public agent_test::AgentMachine {};

TEST_F(FindAgent, SearchesEachNameOnTheWholeSearchPathBeforeTheNext) {
    // The search path is bin, then second_bin.
    place_tool(join(bin, {"claude.exe"}));
    // The .exe sits in the earlier folder, yet the .cmd in the later one wins: the name outranks
    // the folder.
    place_tool(join(second_bin, {"claude.cmd"}));
    EXPECT_EQ(find_agent("claude"), join(second_bin, {"claude.cmd"}));
    // With the same name in both folders, the search path's order decides.
    place_tool(join(bin, {"claude.cmd"}));
    EXPECT_EQ(find_agent("claude"), join(bin, {"claude.cmd"}));

    place_tool(join(second_bin, {"codex"}));
    EXPECT_EQ(find_agent("codex"), join(second_bin, {"codex"}));
    // The bare name was good enough until a preferred one appeared beside it.
    place_tool(join(second_bin, {"codex.exe"}));
    EXPECT_EQ(find_agent("codex"), join(second_bin, {"codex.exe"}));

    // Found on the search path, the installer's own place is not looked at.
    place_tool(join(local, {"cursor-agent", "versions", "1", "cursor-agent.cmd"}));
    place_tool(join(second_bin, {"cursor-agent.exe"}));
    EXPECT_EQ(find_agent("cursor"), join(second_bin, {"cursor-agent.exe"}));
}

TEST_F(FindAgent, FallsBackToWhereEachInstallerPutsItsTool) {
    // Nothing is placed yet, so a hit here would be a leftover in the known folders.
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
    // '9' sorts after '1', so this empty folder becomes the last one and hides the tool that was
    // found a moment ago.
    std::filesystem::create_directories(std::filesystem::u8path(join(versions, {"2025.9.30-b"})));
    EXPECT_EQ(find_agent("cursor"), std::nullopt);
    place_tool(join(versions, {"2025.9.30-b", "cursor-agent.exe"}));
    EXPECT_EQ(find_agent("cursor"), join(versions, {"2025.9.30-b", "cursor-agent.exe"}));
    place_tool(join(versions, {"2025.9.30-b", "cursor-agent.cmd"}));
    EXPECT_EQ(find_agent("cursor"), join(versions, {"2025.9.30-b", "cursor-agent.cmd"}));
}

TEST_F(FindAgent, AnUnknownKeyFindsNothing) {
    // These files make the test meaningful: a key wrongly used as a file name, such as
    // "claude.cmd" or "cursor-agent", would find one of them.
    place_tool(join(bin, {"claude.cmd"}));
    place_tool(join(bin, {"cursor-agent.cmd"}));
    for (const char* key : {"", "Claude", "claude.cmd", "cursor-agent", "gemini"}) {
        EXPECT_EQ(find_agent(key), std::nullopt) << key;
    }
}

TEST_F(FindAgent, SearchesThePlacesItIsGiven) {
    place_tool(join(bin, {"codex.cmd"}));
    place_tool(join(second_bin, {"codex.cmd"}));
    // PATH lists bin first, so getting second_bin's copy shows that the given places are used
    // instead of the environment's.
    EXPECT_EQ(find_agent("codex", SearchPlaces{second_bin, bin, std::nullopt}), join(second_bin, {"codex.cmd"}));
    // Both copies are still on PATH, but empty places must not fall back to it.
    EXPECT_EQ(find_agent("codex", SearchPlaces{}), std::nullopt);
}

}  // namespace
