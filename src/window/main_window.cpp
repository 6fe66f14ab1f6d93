#include "window/main_window.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>

#include "platform/accessibility.h"
#include "platform/display_colours.h"
#include "platform/platform.h"

namespace {

constexpr int inner_width = 700;
constexpr int inner_height = 680;
constexpr int min_width = 600;
constexpr int min_height = 520;

std::string last_glfw_error = "unknown error";

void remember_glfw_error(int, const char* description) { last_glfw_error = description ? description : ""; }

int fail(const std::string& what) {
    (void)std::fprintf(stderr, "Error: %s\n", what.c_str());  // nothing more to do when even this fails
    return 1;
}

using Clock = std::chrono::steady_clock;

// When the next frame is due. Input asks for a few frames (Dear ImGui settles
// hover and layout over two); the run's timer and the spinner ask for more.
struct FrameSchedule {
    int frames_due = 2;
    std::optional<Clock::time_point> timer;

    void input() { frames_due = std::max(frames_due, 3); }
    void after(double seconds) {
        if (seconds <= 0) {
            frames_due = std::max(frames_due, 1);
            return;
        }
        const auto at = Clock::now() +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        if (!timer || at < *timer) timer = at;
    }
};

// Dear ImGui 1.86 sees a key only as held at the start of a frame. A press and
// its release that arrive between two frames (a quick tap, a remote session, a
// key sent by a program) would be lost: such a key is held for one frame.
class ShortPresses {
public:
    void pressed(int key) {
        if (key >= 0 && key < IM_ARRAYSIZE(ImGuiIO::KeysDown)) pressed_.push_back(key);
    }
    // After the events are read, before the frame.
    void hold() {
        ImGuiIO& io = ImGui::GetIO();
        for (int key : pressed_) {
            if (io.KeysDown[key]) continue;
            io.KeysDown[key] = true;
            held_.push_back(key);
        }
        pressed_.clear();
        update_modifiers(io);
    }
    // After the frame.
    void release() {
        ImGuiIO& io = ImGui::GetIO();
        for (int key : held_) io.KeysDown[key] = false;
        if (!held_.empty()) update_modifiers(io);
        held_.clear();
    }

private:
    // As the GLFW backend derives them.
    static void update_modifiers(ImGuiIO& io) {
        io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
        io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
        io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    }

    std::vector<int> pressed_;
    std::vector<int> held_;
};

// Dear ImGui's renderer for the context the driver gave: OpenGL 3, or OpenGL 2
// (fixed function, which Windows' own OpenGL 1.1 also runs).
struct Renderer {
    void (*new_frame)();
    void (*render)(ImDrawData*);
    bool (*create_fonts)();
    void (*destroy_fonts)();
    void (*shutdown)();
};

constexpr Renderer opengl3{ImGui_ImplOpenGL3_NewFrame, ImGui_ImplOpenGL3_RenderDrawData,
                           ImGui_ImplOpenGL3_CreateFontsTexture, ImGui_ImplOpenGL3_DestroyFontsTexture,
                           ImGui_ImplOpenGL3_Shutdown};
constexpr Renderer opengl2{ImGui_ImplOpenGL2_NewFrame, ImGui_ImplOpenGL2_RenderDrawData,
                           ImGui_ImplOpenGL2_CreateFontsTexture, ImGui_ImplOpenGL2_DestroyFontsTexture,
                           ImGui_ImplOpenGL2_Shutdown};

// The largest monitor's size in points, to keep the first window on screen.
std::pair<int, int> largest_monitor_points() {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    int best_width = 0;
    int best_height = 0;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (!mode) continue;
        float scale_x = 1;
        float scale_y = 1;
        glfwGetMonitorContentScale(monitors[i], &scale_x, &scale_y);
        const int width = static_cast<int>(static_cast<float>(mode->width) / std::max(scale_x, 1e-3f));
        const int height = static_cast<int>(static_cast<float>(mode->height) / std::max(scale_y, 1e-3f));
        if (long(width) * height > long(best_width) * best_height) {
            best_width = width;
            best_height = height;
        }
    }
    return {best_width, best_height};
}

// OpenGL 1.2 and later clamp a texture to its edge texels; 1.1 knows only GL_CLAMP.
bool has_clamp_to_edge() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) return false;
    // "<major>.<minor>" opens the text; a driver's odd number must not be read as a wrapped-around one.
    const char* end = version + std::char_traits<char>::length(version);
    int major = 0;
    int minor = 0;
    const auto [after_major, major_error] = std::from_chars(version, end, major);
    if (major_error != std::errc{} || after_major == end || *after_major != '.') return false;
    const auto [after_minor, minor_error] = std::from_chars(after_major + 1, end, minor);
    return minor_error == std::errc{} && (major > 1 || minor >= 2);
}

std::optional<ImTextureID> upload_texture(const std::uint8_t* rgba, int width, int height, bool clamp_to_edge) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = clamp_to_edge ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return std::nullopt;
    }
    // Dear ImGui's texture id is a pointer; its own OpenGL backends carry the texture's name in it the same way.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));  // NOLINT(performance-no-int-to-ptr)
}

// The logo's texels are premultiplied; Dear ImGui's renderer blends straight alpha.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

float content_scale(GLFWwindow* window) {
    float x = 1;
    float y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    return std::max(x, 1.0f);
}

// Dear ImGui lays out in points: the backend reports window coordinates, which
// are pixels where the system scales per monitor.
void to_points(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {io.DisplaySize.x / scale, io.DisplaySize.y / scale};
    io.DisplayFramebufferScale = {io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale};
    if (io.MousePos.x > -FLT_MAX / 2) io.MousePos = {io.MousePos.x / scale, io.MousePos.y / scale};
}

// A window with the context hints of one attempt. Everything else is as the
// toolkit and the system give it.
GLFWwindow* open_window(int width, int height, bool legacy) {
    glfwDefaultWindowHints();
    if (!legacy) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    }
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
    return glfwCreateWindow(width, height, window_title, nullptr, nullptr);
}

class MainWindow {
public:
    MainWindow(const WindowProgram& program, GLFWwindow* window, Renderer renderer)
        : program_(program), window_(window), renderer_(renderer) {}

    void run();

private:
    static MainWindow* of(GLFWwindow* window) { return static_cast<MainWindow*>(glfwGetWindowUserPointer(window)); }
    void watch_input();
    void follow_scale();
    void moved_to_other_scale();
    void draw_frame();

    const WindowProgram& program_;
    GLFWwindow* window_;
    Renderer renderer_;
    FrameSchedule schedule_;
    ShortPresses short_presses_;
    WindowServices services_;
    ImVec2 size_in_points_{0, 0};  // as last drawn
    bool started_ = false;
    bool in_frame_ = false;
    std::unique_ptr<platform::ScreenReaders> screen_readers_;
    std::atomic<bool> screen_reader_waiting_{false};  // a screen reader asked for something: draw a frame
    std::unique_ptr<platform::DisplayColoursWatch> display_colours_;
};

// Installed before Dear ImGui's backend, which keeps and calls them: every kind of
// input wakes the frame loop.
void MainWindow::watch_input() {
    glfwSetWindowUserPointer(window_, this);
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { of(w)->schedule_.input(); });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { of(w)->schedule_.input(); });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { of(w)->schedule_.input(); });
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
        if (action == GLFW_PRESS) of(w)->short_presses_.pressed(key);
        of(w)->schedule_.input();
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { of(w)->schedule_.input(); });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { of(w)->schedule_.input(); });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { of(w)->schedule_.input(); });
    glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w)->schedule_.input(); });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w)->schedule_.input(); });
    glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float, float) {
        of(w)->moved_to_other_scale();
        of(w)->schedule_.input();
    });
    // While the user drags the border, Windows runs a loop of its own and ours
    // stops: the system asks for paint instead, and the frame is drawn right here.
    // The frames after it settle what the system showed while the window was
    // being mapped or uncovered.
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
        MainWindow* self = of(w);
        if (self->started_) self->draw_frame();
        self->schedule_.input();
    });
}

// The window moved to a display of another scale: points to pixels, the minimum
// size, and (between frames) the fonts follow it.
void MainWindow::follow_scale() {
    const float scale = content_scale(window_);
    if (scale == services_.scale) return;
    services_.scale = scale;
    glfwSetWindowSizeLimits(window_, static_cast<int>(min_width * scale), static_cast<int>(min_height * scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// The system resized the window for the new scale while the minimum size was
// still the old scale's, which may have held it too large: the window keeps the
// size in points it had.
void MainWindow::moved_to_other_scale() {
    const float before = services_.scale;
    follow_scale();
    if (services_.scale == before || size_in_points_.x <= 0) return;
    glfwSetWindowSize(window_, static_cast<int>(std::lround(size_in_points_.x * services_.scale)),
                      static_cast<int>(std::lround(size_in_points_.y * services_.scale)));
}

void MainWindow::draw_frame() {
    // The system may ask for a frame while one is being drawn (a screen reader's
    // first question arrives with the messages a frame's swap lets through).
    if (in_frame_) return;
    in_frame_ = true;
    // A frame whose characters the atlas lacked is laid out once more with the new
    // atlas before it is shown; the bound only guards against a loop.
    for (int layout = 0; layout < 3; ++layout) {
        follow_scale();
        renderer_.new_frame();
        ImGui_ImplGlfw_NewFrame();
        to_points(services_.scale);
        size_in_points_ = ImGui::GetIO().DisplaySize;
        short_presses_.hold();
        ImGui::NewFrame();
        program_.frame(services_);
        ImGui::Render();
        short_presses_.release();
        if (program_.between_frames && program_.between_frames(services_)) {
            renderer_.destroy_fonts();
            renderer_.create_fonts();
            continue;
        }
        break;
    }
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    glfwGetFramebufferSize(window_, &framebuffer_width, &framebuffer_height);
    glViewport(0, 0, framebuffer_width, framebuffer_height);
    // The window's own background, in the dark look or the user's high-contrast one.
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_.render(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    in_frame_ = false;
}

void MainWindow::run() {
    glfwSwapInterval(1);
    services_.scale = 0;  // follow_scale sets it, with the minimum size
    follow_scale();

    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is remembered between runs
    io.LogFilename = nullptr;
    // The window reads the keyboard itself (keyboard_focus.h); Dear ImGui's own
    // navigation would act on the same keys a second time.
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    watch_input();
    ImGui_ImplGlfw_InitForOpenGL(window_, true);

    const bool clamp_to_edge = has_clamp_to_edge();
    services_.upload_texture = [clamp_to_edge](const std::uint8_t* rgba, int width, int height) {
        return upload_texture(rgba, width, height, clamp_to_edge);
    };
    services_.repaint_after = [this](double seconds) { schedule_.after(seconds); };
    services_.close_window = [this] { glfwSetWindowShouldClose(window_, GLFW_TRUE); };
    services_.premultiplied_blend = premultiplied_blend;
    // The first screen reader to ask finds the elements at once: a frame is drawn
    // right there. Later requests are done in the next frame of this loop.
    screen_readers_ = platform::serve_screen_readers(
        window_,
        [this] {
            if (started_) draw_frame();
        },
        [this] {
            screen_reader_waiting_ = true;
            glfwPostEmptyEvent();
        });
    services_.screen_readers = screen_readers_.get();
    // High contrast turned on or off while the window is open: redrawn in the new colours.
    services_.high_contrast = platform::high_contrast_colours();
    display_colours_ = platform::watch_display_colours(window_, [this] {
        std::optional<platform::SystemColours> now = platform::high_contrast_colours();
        if (now == services_.high_contrast) return;
        services_.high_contrast = now;
        schedule_.input();
        glfwPostEmptyEvent();  // the message may have come while the loop waits
    });

    program_.start(services_);
    started_ = true;

    while (!glfwWindowShouldClose(window_)) {
        if (schedule_.frames_due > 0) {
            glfwPollEvents();
        } else if (schedule_.timer) {
            const double wait = std::chrono::duration<double>(*schedule_.timer - Clock::now()).count();
            glfwWaitEventsTimeout(std::max(wait, 0.0));
        } else {
            glfwWaitEvents();
        }
        if (screen_reader_waiting_.exchange(false)) schedule_.frames_due = std::max(schedule_.frames_due, 1);
        if (schedule_.timer && Clock::now() >= *schedule_.timer) {
            schedule_.timer.reset();
            schedule_.frames_due = std::max(schedule_.frames_due, 1);
        }
        if (schedule_.frames_due == 0 || glfwWindowShouldClose(window_)) continue;
        --schedule_.frames_due;
        draw_frame();
    }
    started_ = false;
    display_colours_.reset();  // before the screen readers: it was put in front of them
    services_.screen_readers = nullptr;
    screen_readers_.reset();
    renderer_.shutdown();
    ImGui_ImplGlfw_Shutdown();
}

}  // namespace

int run_main_window(const WindowProgram& program) {
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return fail(last_glfw_error);
    // glfwTerminate would unload it under Wine's XInput thread (see platform.h).
    platform::keep_game_controller_library_loaded();

    auto [monitor_width, monitor_height] = largest_monitor_points();
    const int width = monitor_width > 0 ? std::min(inner_width, monitor_width) : inner_width;
    const int height = monitor_height > 0 ? std::min(inner_height, monitor_height) : inner_height;

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();

    // OpenGL 3 first; virtual machines without 3D acceleration, remote sessions and
    // old machines offer only a legacy context, which Dear ImGui's OpenGL2 backend
    // draws with.
    GLFWwindow* window = open_window(width, height, false);
    if (window) {
        glfwMakeContextCurrent(window);
        if (!ImGui_ImplOpenGL3_Init("#version 130")) {
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(window);
            window = nullptr;
        }
    }
    Renderer renderer = opengl3;
    if (!window) {
        window = open_window(width, height, true);
        if (window) {
            glfwMakeContextCurrent(window);
            renderer = opengl2;
            if (!ImGui_ImplOpenGL2_Init()) {
                glfwDestroyWindow(window);
                window = nullptr;
                last_glfw_error = "OpenGL could not be initialised";
            }
        }
    }
    if (!window) {
        const std::string error = last_glfw_error;
        ImGui::DestroyContext();
        glfwTerminate();
        return fail(error);
    }

    {
        MainWindow main_window(program, window, renderer);
        main_window.run();
    }
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
