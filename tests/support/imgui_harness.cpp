#include "support/imgui_harness.h"

ImGuiHarness::ImGuiHarness(ImVec2 display_size, std::function<void()> setup) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = 1.0f / 60.0f;
    if (setup) setup();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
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
    frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame(draw);
}
