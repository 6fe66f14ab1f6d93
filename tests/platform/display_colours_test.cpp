// High contrast on Windows. Wine cannot turn the mode on (Wine 8 refuses
// SPI_SETHIGHCONTRAST as an unknown setting, and SPI_GETHIGHCONTRAST always says
// off), so the reading of the system's answers is checked from made-up answers,
// and the watch on a real window with the messages Windows sends when the user
// turns the mode on or off.

#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <map>

#include "platform/windows/display_colours.h"

namespace {

using platform::SystemColours;

TEST(HighContrastColours, AreTheSchemesWhileTheModeIsOnAndNothingWhileItIsOff) {
    // A distinct colour for every index, each channel different, as GetSysColor
    // answers: 0x00BBGGRR.
    auto system_colour = [](int index) { return RGB(index, 0x80 + index, 0xF0 - index); };
    auto expected = [](int index) {
        return (platform::Rgb(index) << 16) | (platform::Rgb(0x80 + index) << 8) | platform::Rgb(0xF0 - index);
    };

    EXPECT_EQ(platform::win::high_contrast_colours_from(0, system_colour), std::nullopt);
    EXPECT_EQ(platform::win::high_contrast_colours_from(HCF_AVAILABLE | HCF_HOTKEYACTIVE, system_colour), std::nullopt);

    const std::optional<SystemColours> scheme =
        platform::win::high_contrast_colours_from(HCF_HIGHCONTRASTON | HCF_AVAILABLE, system_colour);
    ASSERT_TRUE(scheme.has_value());
    EXPECT_EQ(scheme->window, expected(COLOR_WINDOW));
    EXPECT_EQ(scheme->window_text, expected(COLOR_WINDOWTEXT));
    EXPECT_EQ(scheme->highlight, expected(COLOR_HIGHLIGHT));
    EXPECT_EQ(scheme->highlight_text, expected(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(scheme->hot_light, expected(COLOR_HOTLIGHT));
    EXPECT_EQ(scheme->gray_text, expected(COLOR_GRAYTEXT));
    EXPECT_EQ(scheme->button_face, expected(COLOR_BTNFACE));
    EXPECT_EQ(scheme->button_text, expected(COLOR_BTNTEXT));
}

// A window of the test's own that counts the messages it is handed. Message-only:
// the test runs without a display, where Wine makes no other kind. The system
// sends these messages to every top-level window, the program's included.
class CountingWindow {
public:
    CountingWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"QuarnTestDisplayColours";
        RegisterClassW(&window_class);
        handle = CreateWindowExW(0, window_class.lpszClassName, L"display colours", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
        if (handle) SetPropW(handle, L"QuarnTestCounts", &received);
    }
    ~CountingWindow() {
        if (handle) DestroyWindow(handle);
    }
    CountingWindow(const CountingWindow&) = delete;
    CountingWindow& operator=(const CountingWindow&) = delete;

    HWND handle = nullptr;
    std::map<UINT, int> received;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (auto* counts = static_cast<std::map<UINT, int>*>(GetPropW(window, L"QuarnTestCounts"))) {
            ++(*counts)[message];
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
};

TEST(DisplayColoursWatch, HearsEveryWayTheSystemSaysTheColoursChangedAndPassesEveryMessageOn) {
    CountingWindow window;
    ASSERT_NE(window.handle, nullptr) << GetLastError();
    const LONG_PTR own_procedure = GetWindowLongPtrW(window.handle, GWLP_WNDPROC);
    int changes = 0;
    {
        auto watch = platform::win::watch_display_colours(window.handle, [&] { ++changes; });
        ASSERT_NE(watch, nullptr);

        SendMessageW(window.handle, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        EXPECT_EQ(changes, 1) << "high contrast turned on or off";
        SendMessageW(window.handle, WM_SYSCOLORCHANGE, 0, 0);
        SendMessageW(window.handle, WM_THEMECHANGED, 0, 0);
        EXPECT_EQ(changes, 3) << "the scheme's colours";
        SendMessageW(window.handle, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        SendMessageW(window.handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(100, 100));
        EXPECT_EQ(changes, 3) << "nothing to do with colours";
        EXPECT_EQ(window.received[WM_SETTINGCHANGE], 1) << "the window's own procedure still hears it all";
        EXPECT_EQ(window.received[WM_SYSCOLORCHANGE], 1);
        EXPECT_EQ(window.received[WM_MOUSEMOVE], 1);
    }
    EXPECT_EQ(GetWindowLongPtrW(window.handle, GWLP_WNDPROC), own_procedure) << "the window's procedure is put back";
    SendMessageW(window.handle, WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(changes, 3) << "no word once the watch is gone";
    EXPECT_EQ(window.received[WM_SYSCOLORCHANGE], 2);
}

}  // namespace

#endif
