#include "window/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace {

constexpr int inner_width = 700;
constexpr int inner_height = 680;
constexpr int min_width = 600;
constexpr int min_height = 520;

std::string last_glfw_error = "unknown error";

void remember_glfw_error(int, const char* description) { last_glfw_error = description ? description : ""; }

int fail(const std::string& what) {
    std::fprintf(stderr, "Error: %s\n", what.c_str());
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
        const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        if (!timer || at < *timer) timer = at;
    }
};

FrameSchedule* schedule_of(GLFWwindow* window) { return static_cast<FrameSchedule*>(glfwGetWindowUserPointer(window)); }

// Installed before Dear ImGui's backend, which keeps and calls them: every kind of
// input wakes the frame loop.
void watch_input(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { schedule_of(w)->input(); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { schedule_of(w)->input(); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { schedule_of(w)->input(); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { schedule_of(w)->input(); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { schedule_of(w)->input(); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { schedule_of(w)->input(); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { schedule_of(w)->input(); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { schedule_of(w)->input(); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { schedule_of(w)->input(); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { schedule_of(w)->input(); });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { schedule_of(w)->input(); });
}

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

std::optional<ImTextureID> upload_texture(const std::uint8_t* rgba, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return std::nullopt;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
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

}  // namespace

int run_main_window(const WindowProgram& program) {
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return fail(last_glfw_error);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);

    auto [monitor_width, monitor_height] = largest_monitor_points();
    const int width = monitor_width > 0 ? std::min(inner_width, monitor_width) : inner_width;
    const int height = monitor_height > 0 ? std::min(inner_height, monitor_height) : inner_height;

    GLFWwindow* window = glfwCreateWindow(width, height, "Quarn Setup", nullptr, nullptr);
    if (!window) {
        const std::string error = last_glfw_error;
        glfwTerminate();
        return fail(error);
    }
    FrameSchedule schedule;
    glfwSetWindowUserPointer(window, &schedule);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    float scale = content_scale(window);
    glfwSetWindowSizeLimits(window, static_cast<int>(min_width * scale), static_cast<int>(min_height * scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is remembered between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    watch_input(window);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    WindowServices services;
    services.upload_texture = upload_texture;
    services.repaint_after = [&schedule](double seconds) { schedule.after(seconds); };
    services.close_window = [window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    services.premultiplied_blend = premultiplied_blend;
    services.scale = scale;

    program.start(services);

    while (!glfwWindowShouldClose(window)) {
        if (schedule.frames_due > 0) {
            glfwPollEvents();
        } else if (schedule.timer) {
            const double wait = std::chrono::duration<double>(*schedule.timer - Clock::now()).count();
            glfwWaitEventsTimeout(std::max(wait, 0.0));
        } else {
            glfwWaitEvents();
        }
        if (schedule.timer && Clock::now() >= *schedule.timer) {
            schedule.timer.reset();
            schedule.frames_due = std::max(schedule.frames_due, 1);
        }
        if (schedule.frames_due == 0 || glfwWindowShouldClose(window)) continue;
        --schedule.frames_due;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        to_points(scale);
        ImGui::NewFrame();
        program.frame(services);
        ImGui::Render();

        int framebuffer_width = 0;
        int framebuffer_height = 0;
        glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
        glViewport(0, 0, framebuffer_width, framebuffer_height);
        glClearColor(13 / 255.0f, 13 / 255.0f, 18 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
