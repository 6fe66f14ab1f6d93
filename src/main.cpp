// Quarn Setup: one window that installs the Quarn plugins into After Effects and
// Blender, and the agent command-line tools the user ticks.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <imgui.h>

#include "installed_parts.h"
#include "platform/platform.h"
#include "window/app_state.h"
#include "window/header.h"
#include "window/install_launch.h"
#include "window/main_window.h"
#include "window/progress_view.h"
#include "window/screen_readers.h"
#include "window/selection_screen.h"
#include "window/start_up_discovery.h"
#include "window/widgets.h"

namespace {

ChoiceRow row(std::uint8_t kind, const char* description, bool found, bool ticked, std::string detail = {}) {
    return ChoiceRow{std::move(detail), description, ticked, found, kind};
}

std::string blender_detail(std::size_t versions) {
    if (versions == 0) return {};
    if (versions == 1) return "1 version";
    return std::to_string(versions) + " versions";
}

// The user turned high contrast on or off, or changed its scheme, with the window open.
void follow_high_contrast(SetupApp& app, const WindowServices& services) {
    const Palette wanted = palette_for(services.high_contrast);
    if (wanted == app.palette) return;
    app.palette = wanted;
    apply_theme(app.palette);
}

}  // namespace

SetupApp create_app(DiscoveryAnswers discovery, const WindowServices& services, InstallLauncher launch) {
    SetupApp app;
    app.palette = palette_for(services.high_contrast);
    apply_theme(app.palette);
    app.fonts = load_fonts(services.scale);
    app.launch = std::move(launch);

    // The first frame shows what is on the machine: it waits for every answer.
    const std::size_t blender_versions = discovery.blender_versions.get().size();
    const bool after_effects = discovery.after_effects.get();
    const bool claude = discovery.agents[0].get();
    const bool codex = discovery.agents[1].get();
    const bool cursor = discovery.agents[2].get();

    app.plugins = {
        row(0, "Motion design panel, under Window > Extensions", after_effects, after_effects),
        row(1, "3D add-on, in the viewport N-panel", blender_versions > 0, blender_versions > 0,
            blender_detail(blender_versions)),
    };
    app.agents = {
        row(0, "Anthropic. Installed and signed in for you", claude, false),
        row(1, "OpenAI. Installed with npm, so it needs Node", codex, false),
        row(2, "Uses your Cursor subscription", cursor, false),
    };
    return app;
}

void update_frame(SetupApp& app, const WindowServices& services) {
    follow_high_contrast(app, services);
    drain_events(app);
    read_keyboard(app.focus);
    take_screen_reader_requests(app, services);
    if (app.events && !app.finished && services.repaint_after) services.repaint_after(0.12);
    load_logo(app, services);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {22, 16});
    constexpr ImGuiWindowFlags panel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin("Quarn Setup", nullptr, panel);
    ImGui::PopStyleVar();
    add_space(2);  // 18 points at the top, 16 at the bottom

    header_row(app, services);
    add_space(14);
    if (!app.running) {
        selection_screen(app);
        add_space(8);
        separator_strip(6, app.palette.outline);
    } else {
        progress_view(app, services);
    }
    add_space(9);
    if (!app.running) {
        install_bar(app);
    } else {
        run_bottom_row(app, services);
    }
    ImGui::End();
    publish_to_screen_readers(app, services);
}

int main() {
    platform::load_libraries_from_system_folder_only();
    // A copy started while one runs (a double-click during a slow start) would share
    // its staging and set-aside folders: it shows the running copy's window instead.
    if (!platform::claim_only_copy("QuarnSetup-one-copy")) {
        (void)platform::bring_window_forward(window_title);
        return 0;
    }
    // The look-ups run while the window, its OpenGL context and its fonts are made.
    DiscoveryAnswers discovery = start_discovery(machine_discovery());
    std::optional<SetupApp> app;
    WindowProgram program;
    program.start = [&](const WindowServices& services) {
        app.emplace(create_app(std::move(discovery), services, worker_thread_launcher(installed_phases())));
    };
    program.frame = [&](const WindowServices& services) { update_frame(*app, services); };
    program.between_frames = [&](const WindowServices& services) { return bake_fonts(*app, services.scale); };
    const int code = run_main_window(program);
    (void)std::fflush(nullptr);  // the window is gone: there is nobody left to tell
    // A worker may still be in a download or waiting for a console: the process ends
    // here, without static destructors or the system libraries' own ending running
    // under its feet. Nothing of ours is half-written: a plugin is unpacked beside
    // its folder and only then renamed into place.
    platform::end_process(code);
}
