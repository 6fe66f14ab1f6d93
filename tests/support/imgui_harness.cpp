/*
 * Runs Dear ImGui frames without a window or GPU, so tests can click, type and inspect the result.
 * The constructor prepares the context, key map, clipboard and font atlas; the input methods then
 * change ImGuiIO and call frame(), which passes the change to the drawing code. Each entry point
 * makes its own context current first, so several harnesses can take turns.
 */
#include "support/imgui_harness.h"

#include <GLFW/glfw3.h>

ImGuiHarness::ImGuiHarness(ImVec2 display_size, std::function<void()> setup) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps window positions from being loaded from or saved to disk between tests.
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = 1.0f / 60.0f;
    // As ImGui_ImplGlfw_Init maps them.
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
    };
    for (auto [key, code] : keys) io.KeyMap[key] = code;
    // The callbacks reach the clipboard through this pointer, so the harness must stay at one
    // address.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<ImGuiHarness*>(self)->clipboard_ = text; };
    io.GetClipboardTextFn = [](void* self) { return static_cast<ImGuiHarness*>(self)->clipboard_.c_str(); };
    if (setup) setup();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect of building the atlas, which NewFrame needs; the pixels go
    // unused. Fonts must be added before this, hence setup() above.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
}

ImGuiHarness::~ImGuiHarness() { ImGui::DestroyContext(context_); }

void ImGuiHarness::frame(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void ImGuiHarness::move_pointer(ImVec2 at, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = at;
    frame(draw);
}

void ImGuiHarness::click(ImVec2 at, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    // A frame with the button still up lets ImGui register the hover before the press.
    frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame(draw);
}

void ImGuiHarness::press(int glfw_key, int modifiers, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = (modifiers & shift) != 0;
    io.KeyCtrl = (modifiers & ctrl) != 0;
    io.KeysDown[glfw_key] = true;
    frame(draw);
    io.KeysDown[glfw_key] = false;
    // Modifiers are let go together with the key, so they do not leak into later input.
    io.KeyShift = false;
    io.KeyCtrl = false;
    frame(draw);
}
