#pragma once
// The window's state for the program's whole life, and the seams through which
// it meets the machine (discovery) and the toolkit (textures, repaints, closing).

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/accessibility.h"
#include "platform/display_colours.h"
#include "run_events.h"
#include "run_types.h"
#include "window/accessible_tree.h"
#include "window/fonts.h"
#include "window/keyboard_focus.h"
#include "window/theme.h"

// One row the user can tick.
struct ChoiceRow {
    std::string detail;       // shown beside the status badge; empty means none
    const char* description;  // one line under the row's name
    bool ticked = false;
    bool found = false;     // present on this machine, as discovery saw it at start-up
    std::uint8_t kind = 0;  // PluginTarget (plugin rows) or AgentChoice (agent rows)
};

struct LogoTexture {
    ImTextureID id = nullptr;
    float width = 0;  // pixels of the decoded image, for its aspect ratio
    float height = 0;
};

// What an install run is handed when Install is pressed. The program starts a
// detached worker thread; tests put their own launcher here.
using InstallLauncher = std::function<void(EventSender, std::vector<PluginTarget>, std::vector<AgentChoice>)>;

struct SetupApp {
    std::optional<LogoTexture> logo;
    std::optional<EventReceiver> events;
    std::vector<ChoiceRow> plugins;
    std::vector<ChoiceRow> agents;
    std::vector<RunEvent> log;
    std::vector<std::string> manual_steps;
    std::optional<DownloadProgress> download;  // the running download, shown under the spinner row's note
    std::uint64_t problems = 0;
    bool running = false;
    bool finished = false;

    Fonts fonts;
    Palette palette = dark_palette;  // follows the system's high contrast (WindowServices)
    InstallLauncher launch;
    KeyboardFocus focus;
    std::optional<double> copied_at;  // when the log was last copied, in Dear ImGui's time
    ScreenReaderState screen_reader;
};

// What the machine already has, asked once at start-up.
struct Discovery {
    std::function<std::vector<std::string>()> find_blender_versions;
    std::function<bool()> find_after_effects;
    std::function<bool(AgentChoice)> agent_found;  // find_agent gave a path
};

// Discovery's answers as they arrive (start_up_discovery.h); create_app waits for all of them.
struct DiscoveryAnswers {
    std::future<std::vector<std::string>> blender_versions;
    std::future<bool> after_effects;
    std::array<std::future<bool>, 3> agents;  // by AgentChoice
};

// The toolkit's services that a frame needs beyond Dear ImGui's context.
struct WindowServices {
    // Uploads premultiplied RGBA pixels as a linearly filtered texture.
    std::function<std::optional<ImTextureID>(const std::uint8_t* rgba, int width, int height)> upload_texture;
    // Asks for another frame after `seconds`, even with no input.
    std::function<void(double seconds)> repaint_after;
    // Asks the toolkit to close the window.
    std::function<void()> close_window;
    // Switches the renderer to premultiplied-alpha blending for what follows in the
    // draw list (the logo); Dear ImGui's own reset callback switches it back.
    ImDrawCallback premultiplied_blend = nullptr;
    // Pixels per point of the display the window is on; follows the window to a
    // display of another scale.
    float scale = 1.0f;
    // The system's screen readers, where the platform serves them; owned by the window.
    platform::ScreenReaders* screen_readers = nullptr;
    // The user's high-contrast colours while the system is in high contrast; kept
    // current by the window as the user turns it on or off.
    std::optional<platform::SystemColours> high_contrast;
};

// Implemented in main.cpp.
SetupApp create_app(DiscoveryAnswers discovery, const WindowServices& services, InstallLauncher launch);
void update_frame(SetupApp& app, const WindowServices& services);
