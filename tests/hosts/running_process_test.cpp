/*
 * Checks the process lookup by image name against a program the test starts and stops itself.
 */
#include <gtest/gtest.h>

#include "host_test_support.h"
#include "hosts/running_process.h"
#include "platform/test_scratch.h"

TEST(IsProcessRunning, FalseWithoutAMatchingProcess) { EXPECT_FALSE(is_process_running("quarn-no-such-process.exe")); }

TEST(IsProcessRunning, SeesARunningProcessInAnyLetterCase) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "a running process is checked on the Linux lane; Wine's tasklist prints nothing";
    }
    // A sleeping program with a Windows-style image name.
    host_test::RunningProgram probe("QuarnProbe.exe");
    // Without this, a probe that never started would look like a failed lookup.
    ASSERT_TRUE(probe.started());

    EXPECT_TRUE(is_process_running("quarnprobe.exe"));
    EXPECT_TRUE(is_process_running("QUARNPROBE.EXE"));
    // The whole name has to match, not just its beginning.
    EXPECT_FALSE(is_process_running("QuarnProbe2.exe"));

    probe.stop();
    // The lookup reflects the present state, so a stopped program is no longer found.
    EXPECT_FALSE(is_process_running("QuarnProbe.exe"));
}
