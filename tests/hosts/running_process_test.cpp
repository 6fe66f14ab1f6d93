#include <gtest/gtest.h>

#include <filesystem>

#include "hosts/running_process.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

TEST(IsProcessRunning, FalseWithoutAMatchingProcess) {
    EXPECT_FALSE(is_process_running("quarn-no-such-process.exe"));
}

TEST(IsProcessRunning, SeesARunningProcessInAnyLetterCase) {
#ifdef _WIN32
    GTEST_SKIP() << "a running process is checked on the Linux lane; Wine's tasklist prints nothing";
#else
    test_scratch::Folder dir;
    // A sleeping program with a Windows-style image name.
    const std::string image = dir / "QuarnProbe.exe";
    std::filesystem::copy_file("/bin/sleep", image);
    char* argv[] = {const_cast<char*>(image.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, environ), 0);

    EXPECT_TRUE(is_process_running("quarnprobe.exe"));
    EXPECT_TRUE(is_process_running("QUARNPROBE.EXE"));
    EXPECT_FALSE(is_process_running("QuarnProbe2.exe"));

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(is_process_running("QuarnProbe.exe"));
#endif
}
