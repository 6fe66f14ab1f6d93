// One copy of the setup at a time: the claim a second copy cannot make while the
// first runs, and can once the first has gone, however it went.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/test_scratch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A name of this test run's own, so that neither a setup that runs on this machine
// nor another test run is in the way.
std::string own_name(const char* what) {
#ifdef _WIN32
    const unsigned long id = GetCurrentProcessId();
#else
    const unsigned long id = static_cast<unsigned long>(::getpid());
#endif
    return std::string("quarn-test-") + what + "-" + std::to_string(id);
}

// The second copy's answer: 0 when it got the claim, 1 when another process holds it.
std::uint32_t second_copy(const std::string& name) {
    const auto run = platform::run_hidden(test_scratch::helper_program("quarn_test_only_copy"), {name});
    EXPECT_TRUE(run.started) << run.error.description;
    return run.exit_code;
}

class OnlyCopy : public testing::Test {
protected:
    void SetUp() override {
        // The stand-in's lock file lies under the local application-data folder.
        saved_ = platform::env_var("XDG_DATA_HOME");
        platform::set_env_var("XDG_DATA_HOME", data_.path());
    }
    void TearDown() override { platform::set_env_var("XDG_DATA_HOME", saved_); }

private:
    test_scratch::Folder data_;
    std::optional<std::string> saved_;
};

TEST_F(OnlyCopy, ASecondCopyIsRefusedWhileTheFirstRuns) {
    const std::string name = own_name("running");
    EXPECT_EQ(second_copy(name), 0u);  // nobody holds it: the helper gets it, and lets go as it ends
    ASSERT_TRUE(platform::claim_only_copy(name));
    EXPECT_EQ(second_copy(name), 1u);
    EXPECT_EQ(second_copy(name), 1u);
    EXPECT_EQ(second_copy(own_name("other")), 0u);  // another name is another program
}

TEST_F(OnlyCopy, ACopyThatEndedWithoutLettingGoLeavesTheClaimFree) {
    const std::string name = own_name("crashed");
#ifdef _WIN32
    // Kept open here, the mutex outlives the helper that owns it: its end leaves it
    // abandoned rather than gone, and the next claim takes it over.
    HANDLE other = CreateMutexW(nullptr, FALSE, (L"Local\\" + std::wstring(name.begin(), name.end())).c_str());
    ASSERT_NE(other, nullptr);
#endif
    EXPECT_EQ(second_copy(name), 0u);
    EXPECT_TRUE(platform::claim_only_copy(name));
    EXPECT_EQ(second_copy(name), 1u);
#ifdef _WIN32
    CloseHandle(other);
#endif
}

#ifdef _WIN32
// The running copy's window, minimised, comes back and to the front. Wine keeps the
// window's state and the foreground itself, so both can be read back here, where
// there is a display to make it on.
TEST(BringWindowForward, RestoresAMinimisedWindowAndPutsItInFront) {
    const std::wstring title = L"quarn-test-window-" + std::to_wstring(GetCurrentProcessId());
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"GLFW30";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"GLFW30", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (window == nullptr) {
        // Without a display Wine makes message-only windows alone; the lane's window
        // checks run with one.
        GTEST_SKIP() << "no display to make a top-level window on";
    }
    ShowWindow(window, SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(window));

    EXPECT_TRUE(platform::bring_window_forward(std::string(title.begin(), title.end())));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetForegroundWindow(), window);
    DestroyWindow(window);

    EXPECT_FALSE(platform::bring_window_forward("quarn-test-no-such-window"));
}
#else
TEST(BringWindowForward, TheStandInHasNoWindowToFind) { EXPECT_FALSE(platform::bring_window_forward("Quarn Setup")); }
#endif

}  // namespace
