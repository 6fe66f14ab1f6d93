// A setup program runs from Downloads, which is also its working folder. A file
// planted there under the name of a program the setup starts must never be what
// runs: not the interpreter that resolve_program falls back to, not `tasklist`,
// and not `npm` that `cmd /c npm` looks for. Nor is a planted agent found there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "agents/agent_discovery.h"
#include "agents/console_commands.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"

namespace fs = std::filesystem;
using test_scratch::EnvOverride;
using test_scratch::Folder;

namespace {

const char* const planted_names[] = {"cmd.exe", "powershell.exe", "tasklist.exe", "npm.exe"};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string read_text(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Run only as the copy that PlantedPrograms.NeverRun starts from the planted folder.
TEST(PlantedPrograms, DISABLED_StartEverythingFromThePlantedFolder) {
    const auto folder = platform::env_var("QUARN_TEST_PLANTED_FOLDER");
    ASSERT_TRUE(folder) << "started without its folder";
    fs::current_path(fs::u8path(*folder));
    EnvOverride no_root("SystemRoot", std::nullopt);
    EnvOverride no_comspec("ComSpec", std::nullopt);
    EnvOverride no_display("DISPLAY", std::nullopt);
    EnvOverride no_wayland("WAYLAND_DISPLAY", std::nullopt);

    // The installers, with the two variables that name their programs unset.
    (void)platform::run_in_console(resolve_program("cmd"), {"/c", "npm", "--version"});
    (void)platform::run_in_console(resolve_program("powershell"), {"-NoProfile", "-Command", "exit 0"});
    (void)platform::run_hidden(platform::system_program("tasklist.exe"), {"/FI", "IMAGENAME eq none.exe", "/NH"});

    // Agent discovery, with the search path naming the working folder in each way
    // that would reach it if it were searched.
    const auto path = platform::env_var("PATH");
    const std::string list(1, test_scratch::is_windows() ? ';' : ':');
    EnvOverride relative_path("PATH", "." + list + list + "%CD%" + list + "../Downloads" + list + path.value_or(""));
    if (const auto claude = find_agent("claude")) {
        // However it is spelled, it is not the planted one.
        EXPECT_NE(fs::weakly_canonical(fs::u8path(*claude)).parent_path(), fs::weakly_canonical(fs::u8path(*folder)))
            << *claude;
    }
}

TEST(PlantedPrograms, NeverRun) {
    Folder dir;
    const std::string downloads = dir / "Downloads";
    ASSERT_TRUE(platform::create_dirs(downloads));
    // This test program stands for the setup, copied into Downloads with the planted
    // programs beside it: copies of a helper that write down their path when they run.
    const std::string setup =
        platform::join_path(downloads, test_scratch::to_utf8(test_scratch::own_program().filename()));
    fs::copy_file(test_scratch::own_program(), fs::u8path(setup));
    for (const char* name : planted_names) {
        test_scratch::copy_helper("quarn_test_child", platform::join_path(downloads, name));
    }
    for (const char* name : {"claude.cmd", "claude.exe", "claude"}) {
        test_scratch::copy_helper("quarn_test_child", platform::join_path(downloads, name));
    }
    const std::string ran = dir / "ran.txt";
    EnvOverride ran_to("QUARN_TEST_RAN", ran);
    EnvOverride planted("QUARN_TEST_PLANTED_FOLDER", downloads);

    const auto copy = platform::run_hidden(setup, {"--gtest_also_run_disabled_tests",
                                                   "--gtest_filter=PlantedPrograms.DISABLED_StartEverythingFrom*"});
    ASSERT_TRUE(copy.started) << copy.error.description;
    EXPECT_EQ(copy.exit_code, 0u) << text_of(copy.output);
    EXPECT_NE(text_of(copy.output).find("[  PASSED  ] 1 test"), std::string::npos) << text_of(copy.output);
    EXPECT_EQ(read_text(ran).find(downloads), std::string::npos) << "a planted program ran:\n" << read_text(ran);
}
