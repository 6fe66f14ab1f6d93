// The program's real window with a run that reports in every script a user's
// system messages and paths may hold, for the screenshot checks under Xvfb.
// Tick any card and press Install: the run ends at once with these lines.
// With --high-contrast it draws as it would with Windows' High Contrast Black on
// (the stand-in has no such mode to turn on).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "window/app_state.h"
#include "window/install_launch.h"
#include "window/main_window.h"
#include "window/start_up_discovery.h"

namespace {

const char* const lines[] = {
    "Nie można utworzyć pliku C:\\Users\\Łukasz Żółć",
    "Přístup byl odepřen: C:\\Users\\Jiří Čermák",
    "Erişim engellendi: C:\\Users\\Ayşe Gürsoy",
    "Δεν επιτρέπεται η πρόσβαση: C:\\Users\\Γιώργος",
    "Отказано в доступе: C:\\Users\\Дмитрий",
    "Truy cập bị từ chối: C:\\Users\\Nguyễn Thị Hương",
    "拒绝访问。 C:\\Users\\王小明",
    "アクセスが拒否されました。 C:\\Users\\山田太郎",
    "액세스가 거부되었습니다. C:\\Users\\김민준",
};

Discovery empty_machine() {
    Discovery discovery;
    discovery.find_blender_versions = [] { return std::vector<std::string>{}; };
    discovery.find_after_effects = [] { return false; };
    discovery.agent_found = [](AgentChoice) { return false; };
    return discovery;
}

}  // namespace

// High Contrast Black: window, window text, highlight, highlight text, hot light,
// gray text, button face, button text.
constexpr platform::SystemColours high_contrast_black{0x000000, 0xFFFFFF, 0x1AEBFF, 0x000000,
                                                      0xFFFF00, 0x3FF23F, 0x000000, 0xFFFFFF};

int main(int argc, char** argv) {
    const bool high_contrast = argc > 1 && std::strcmp(argv[1], "--high-contrast") == 0;
    auto shown = [high_contrast](const WindowServices& services) {
        WindowServices with_scheme = services;
        if (high_contrast) with_scheme.high_contrast = high_contrast_black;
        return with_scheme;
    };
    std::optional<SetupApp> app;
    WindowProgram program;
    program.start = [&](const WindowServices& services) {
        app.emplace(create_app(start_discovery(empty_machine()), shown(services),
                               [](EventSender events, std::vector<PluginTarget>, std::vector<AgentChoice>) {
                                   for (const char* line : lines) events.send(RunEvent::fail(line));
                                   // The replacement character itself, where the check knows to find it.
                                   events.send(RunEvent::warn("\xEF\xBF\xBD"));
                                   events.send(RunEvent::fail("\xEF\xBF\xBD"));
                                   events.send(RunEvent::finished({}));
                               }));
    };
    program.frame = [&](const WindowServices& services) { update_frame(*app, shown(services)); };
    program.between_frames = [&](const WindowServices& services) { return bake_fonts(*app, services.scale); };
    const int code = run_main_window(program);
    // Ends as the program does (main.cpp), without static destructors or the
    // leak check of the libraries it opened (GLX, the driver).
    std::fflush(nullptr);
    platform::end_process(code);
}
