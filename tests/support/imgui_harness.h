#pragma once
// A Dear ImGui context with a built font atlas and no renderer: frames are laid
// out and their draw lists built, and input is injected the way the 1.86 GLFW
// backend does it (io.MousePos, io.MouseDown, io.KeysDown with GLFW's key codes
// in io.KeyMap, the modifier flags); the clipboard is kept here.

#include <functional>
#include <string>

#include <imgui.h>

class ImGuiHarness {
public:
    // `setup` runs once on the new context before the atlas is built (fonts, style).
    explicit ImGuiHarness(ImVec2 display_size = {700, 680}, std::function<void()> setup = {});
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // One frame: NewFrame, `draw`, Render.
    void frame(const std::function<void()>& draw);

    // Moves the pointer to `at`, presses and releases the primary button over
    // three frames, drawing `draw` in each.
    void click(ImVec2 at, const std::function<void()>& draw);
    void move_pointer(ImVec2 at, const std::function<void()>& draw);

    enum Modifier { none = 0, shift = 1, ctrl = 2 };
    // Presses a key (a GLFW key code) with the modifiers held, then releases it:
    // one frame down, one frame up.
    void press(int glfw_key, int modifiers, const std::function<void()>& draw);

    ImGuiContext* context() const { return context_; }
    // What the program last put on the clipboard.
    const std::string& clipboard() const { return clipboard_; }

private:
    ImGuiContext* context_ = nullptr;
    std::string clipboard_;
};
