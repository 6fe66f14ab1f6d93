#include "window/window_fixture.h"

Discovery WindowTest::empty_machine() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}

WindowTest::WindowTest(Discovery discovery)
    : harness({700, 680}, [this, discovery] {
          services.upload_texture = [this](const std::uint8_t*, int, int) -> std::optional<ImTextureID> {
              ++uploads;
              if (!upload_works) return std::nullopt;
              return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(7));
          };
          services.repaint_after = [this](double seconds) { repaints.push_back(seconds); };
          services.close_window = [this] { ++closes; };
          app = create_app(discovery, services,
                           [this](EventSender events, std::vector<PluginTarget> targets, std::vector<AgentChoice> agents) {
                               launched = Launched{std::move(targets), std::move(agents)};
                               sender.emplace(std::move(events));
                           });
      }) {}

std::function<void()> WindowTest::in_panel(const std::function<void()>& draw) {
    return [draw] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("test panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        draw();
        ImGui::End();
    };
}

void WindowTest::frame(const std::function<void()>& draw) { harness.frame(in_panel(draw)); }
void WindowTest::click(ImVec2 at, const std::function<void()>& draw) { harness.click(at, in_panel(draw)); }
void WindowTest::hover(ImVec2 at, const std::function<void()>& draw) { harness.move_pointer(at, in_panel(draw)); }

ImVec2 centre(ImVec2 min, ImVec2 max) { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
