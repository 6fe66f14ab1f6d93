/*
 * Sets up a SetupApp with fake services and a recording launcher, then lets tests draw it and
 * inspect the result. The constructor fills the services before create_app receives them, and
 * pressing Install later fills launched and sender instead of starting work. Drawing helpers wrap
 * a test's callback in a panel and pass it to the harness; drawn_in then searches the vertices
 * that frame left behind, so it must be called before another frame replaces them.
 */
#include "window/window_fixture.h"
#include "window/start_up_discovery.h"

#include <algorithm>

// Static because it is the constructor's default argument, evaluated before there is an object.
Discovery WindowTest::empty_machine() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}

// The callback writes to the other members, so harness must stay the last of them declared; placed
// earlier, it would run before they were constructed.
WindowTest::WindowTest(Discovery discovery)
    : harness({700, 680}, [this, discovery] {
          services.upload_texture = [this](const std::uint8_t*, int, int) -> std::optional<ImTextureID> {
              // Counted before the failure check, so refused uploads are included.
              ++uploads;
              if (!upload_works) return std::nullopt;
              return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(7));
          };
          services.repaint_after = [this](double seconds) { repaints.push_back(seconds); };
          services.close_window = [this] { ++closes; };
          app = create_app(start_discovery(discovery), services,
                           [this](EventSender events, std::vector<PluginTarget> targets,
                                  std::vector<AgentChoice> agents) {
                               launched = Launched{std::move(targets), std::move(agents)};
                               // Kept in the fixture, or the worker's end would be destroyed as
                               // soon as the launcher returned.
                               sender.emplace(std::move(events));
                           });
      }) {}

EventSender WindowTest::begin_run() {
    app.running = true;
    auto [events, receiver] = make_event_channel();
    app.events = std::move(receiver);
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(events);
}

std::function<void()> WindowTest::in_panel(const std::function<void()>& draw) {
    // Captures a copy, so the wrapper does not depend on the caller's function object. The panel
    // starts at (0, 0) and fills the display, which lets tests use window coordinates directly.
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

DrawnBox drawn_in(Colour colour) { return drawn_in(colour, {-FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX}); }

DrawnBox drawn_in(Colour colour, ImVec2 within_min, ImVec2 within_max) {
    DrawnBox box;
    const ImU32 wanted = to_imgui_u32(colour);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return box;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
            const ImVec2 at = vertex.pos;
            // Alpha is part of the comparison and the region's edges count as inside. Only
            // vertices are tested, so a shape that spans the region with no corner in it is
            // missed.
            if (vertex.col != wanted || at.x < within_min.x || at.y < within_min.y || at.x > within_max.x ||
                at.y > within_max.y)
                continue;
            // The box starts inverted, so the first match sets both corners. Vertices at (10, 20)
            // and (30, 5) give (10, 5) to (30, 20); no match leaves it empty.
            box.min = {std::min(box.min.x, at.x), std::min(box.min.y, at.y)};
            box.max = {std::max(box.max.x, at.x), std::max(box.max.y, at.y)};
        }
    }
    return box;
}
