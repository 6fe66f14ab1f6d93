#pragma once

#include <cfloat>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/imgui_harness.h"
#include "window/app_state.h"

// A screen reader that has asked: keeps what the window publishes and hands it
// the requests a test queues.
class FakeScreenReaders : public platform::ScreenReaders {
public:
    bool asked() const override { return asked_now; }
    void publish(platform::AccessibleTree tree, std::vector<platform::AccessibleEvent> events) override {
        published = std::move(tree);
        heard.insert(heard.end(), events.begin(), events.end());
    }
    std::vector<platform::AccessibleRequest> take_requests() override { return std::exchange(requests, {}); }

    bool asked_now = true;
    std::optional<platform::AccessibleTree> published;
    std::vector<platform::AccessibleEvent> heard;
    std::vector<platform::AccessibleRequest> requests;
};

// A SetupApp on a headless Dear ImGui context, with fake toolkit services and a
// launcher that records what Install would hand to the worker.
class WindowTest : public testing::Test {
protected:
    struct Launched {
        std::vector<PluginTarget> targets;
        std::vector<AgentChoice> agents;
    };

    explicit WindowTest(Discovery discovery = empty_machine());

    static Discovery empty_machine();

    // The window as Install leaves it: running, with a fresh channel. Returns the
    // worker's end.
    EventSender begin_run();

    // Runs `draw` inside a full-window test panel.
    void frame(const std::function<void()>& draw);
    void click(ImVec2 at, const std::function<void()>& draw);
    void hover(ImVec2 at, const std::function<void()>& draw);

    SetupApp app;
    WindowServices services;
    std::optional<Launched> launched;
    std::optional<EventSender> sender;  // the worker's end, kept by the fake launcher
    std::vector<double> repaints;
    int closes = 0;
    int uploads = 0;
    bool upload_works = true;
    ImGuiHarness harness;

private:
    std::function<void()> in_panel(const std::function<void()>& draw);
};

ImVec2 centre(ImVec2 min, ImVec2 max);

// Where the last frame drew in `colour` at full strength: the bounding box of its
// vertices, anti-aliased fringes (which fade to transparent) left out.
struct DrawnBox {
    ImVec2 min{FLT_MAX, FLT_MAX};
    ImVec2 max{-FLT_MAX, -FLT_MAX};
    bool empty() const { return min.x > max.x; }
};
DrawnBox drawn_in(Colour colour);
// The same, only where the box lies within `within`.
DrawnBox drawn_in(Colour colour, ImVec2 within_min, ImVec2 within_max);
