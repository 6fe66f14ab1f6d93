// High contrast from SystemParametersInfo and GetSysColor; its changes from the
// messages Windows sends every top-level window, caught by subclassing the
// toolkit's window (GLFW has no callback for them).

#include "platform/windows/display_colours.h"

#include <utility>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace platform {

namespace win {

namespace {

// Reports the system colours while high contrast is on, and calls back when they may have changed.
// The query reads the contrast flags and passes them, with a colour getter, to the function that
// fills the result. The watch puts its own procedure in front of the window's and stores its
// pointer on the window as a property, which is how the static procedure finds its object. The
// callback carries no colours, so its receiver has to query again.
constexpr const wchar_t* property_name = L"QuarnSetup.DisplayColoursWatch";

// COLORREF keeps red in the low byte, so the order is turned round: 0x00336699 becomes 0x996633.
Rgb rgb_of(COLORREF colour) {
    return (Rgb{GetRValue(colour)} << 16) | (Rgb{GetGValue(colour)} << 8) | Rgb{GetBValue(colour)};
}

class WindowsDisplayColoursWatch final : public DisplayColoursWatch {
public:
    WindowsDisplayColoursWatch(HWND window, std::function<void()> changed)
        : window_(window), changed_(std::move(changed)) {
        // The property goes on before the procedure is swapped, because a message that finds no
        // property bypasses the toolkit's procedure. If it cannot be set, the window keeps its
        // procedure and original_ stays null.
        if (SetPropW(window, property_name, this)) {
            original_ = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure)));
        }
    }
    ~WindowsDisplayColoursWatch() override {
        // The old procedure returns before the property goes; the other way round, a message in
        // between would fall to DefWindowProcW.
        if (original_) SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        RemovePropW(window_, property_name);
    }
    WindowsDisplayColoursWatch(const WindowsDisplayColoursWatch&) = delete;
    WindowsDisplayColoursWatch& operator=(const WindowsDisplayColoursWatch&) = delete;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = static_cast<WindowsDisplayColoursWatch*>(GetPropW(window, property_name));
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        // The toolkit handles the message first, and its result is kept to be returned after the
        // callback.
        const LRESULT result = CallWindowProcW(self->original_, window, message, wparam, lparam);
        // Turning high contrast on or off sends WM_SETTINGCHANGE (SPI_SETHIGHCONTRAST)
        // and, with the scheme's colours, WM_SYSCOLORCHANGE and WM_THEMECHANGED. Any
        // setting may be part of it; reading the colours again costs next to nothing.
        if (message == WM_SETTINGCHANGE || message == WM_SYSCOLORCHANGE || message == WM_THEMECHANGED) {
            self->changed_();
        }
        return result;
    }

    HWND window_;
    std::function<void()> changed_;
    WNDPROC original_ = nullptr;
};

}  // namespace

std::optional<SystemColours> high_contrast_colours_from(DWORD high_contrast_flags,
                                                        const std::function<COLORREF(int)>& system_colour) {
    if ((high_contrast_flags & HCF_HIGHCONTRASTON) == 0) return std::nullopt;
    SystemColours colours;
    colours.window = rgb_of(system_colour(COLOR_WINDOW));
    colours.window_text = rgb_of(system_colour(COLOR_WINDOWTEXT));
    colours.highlight = rgb_of(system_colour(COLOR_HIGHLIGHT));
    colours.highlight_text = rgb_of(system_colour(COLOR_HIGHLIGHTTEXT));
    colours.hot_light = rgb_of(system_colour(COLOR_HOTLIGHT));
    colours.gray_text = rgb_of(system_colour(COLOR_GRAYTEXT));
    colours.button_face = rgb_of(system_colour(COLOR_BTNFACE));
    colours.button_text = rgb_of(system_colour(COLOR_BTNTEXT));
    return colours;
}

std::unique_ptr<DisplayColoursWatch> watch_display_colours(HWND window, std::function<void()> changed) {
    // An empty callback is refused here, so the procedure can call changed_ unchecked.
    if (!window || !changed) return nullptr;
    return std::make_unique<WindowsDisplayColoursWatch>(window, std::move(changed));
}

}  // namespace win

std::optional<SystemColours> high_contrast_colours() {
    HIGHCONTRASTW high_contrast{};
    // Windows needs the size set before the call. A failed query gives the same answer as high
    // contrast being off.
    high_contrast.cbSize = sizeof high_contrast;
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof high_contrast, &high_contrast, 0)) return std::nullopt;
    return win::high_contrast_colours_from(high_contrast.dwFlags, [](int index) { return GetSysColor(index); });
}

std::unique_ptr<DisplayColoursWatch> watch_display_colours(void* toolkit_window, const std::function<void()>& changed) {
    return win::watch_display_colours(glfwGetWin32Window(static_cast<GLFWwindow*>(toolkit_window)), changed);
}

}  // namespace platform
