// Whole frames as update_frame draws them: the logo, the repaint timer, the
// switch to the progress view, the log that follows its end, and Close.

#include <algorithm>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "platform/platform.h"
#include "window/progress_view.h"
#include "window/window_fixture.h"

namespace {

// Draws through update_frame for plain frames, clicks and pointer moves alike, so input is tested
// against the window as a user meets it.
class Frames : public WindowTest {
protected:
    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    void click_at(ImVec2 at) {
        harness.click(at, [this] { update_frame(app, services); });
    }
    void hover_at(ImVec2 at) {
        harness.move_pointer(at, [this] { update_frame(app, services); });
    }
};

TEST_F(Frames, TheLogoIsUploadedOnceAndRetriedWhileItFails) {
    upload_works = false;
    draw();
    draw();
    // uploads counts attempts, failed ones included: one for each of the two frames.
    EXPECT_EQ(uploads, 2);
    EXPECT_FALSE(app.logo.has_value());

    upload_works = true;
    draw();
    ASSERT_TRUE(app.logo.has_value());
    EXPECT_EQ(app.logo->width, 277);
    EXPECT_EQ(app.logo->height, 72);
    draw();
    // Two failures and one success. The fourth frame finds the logo in place and does not try
    // again.
    EXPECT_EQ(uploads, 3);
}

TEST_F(Frames, RepaintsOnATimerOnlyWhileARunIsInProgress) {
    draw();
    EXPECT_TRUE(repaints.empty()) << "no timer while the user is choosing";

    app.agents[0].ticked = true;
    EventSender events = begin_run();
    // Leaves only what the running frame asks for.
    repaints.clear();
    draw();
    EXPECT_NE(std::find(repaints.begin(), repaints.end(), 0.12), repaints.end());
    // The spinner keeps the window drawing, at 30 frames a second at most.
    EXPECT_NE(std::find(repaints.begin(), repaints.end(), 1.0 / 30), repaints.end());
    // The shortest request decides when the window draws next, and 1/30 s, about 0.033, is shorter
    // than 0.12. Exact comparison works because both sides are the same constant expression.
    EXPECT_EQ(*std::min_element(repaints.begin(), repaints.end()), 1.0 / 30);

    events.send(RunEvent::finished({"Restart Blender"}));
    repaints.clear();
    draw();
    EXPECT_TRUE(app.finished);
    EXPECT_TRUE(repaints.empty()) << "no timer once the run is over";
}

// The text one frame draws, as Dear ImGui's own logging captures it line by line.
// Logging to the clipboard is what outlives the end of the window that draws it.
std::string drawn_text(ImGuiHarness& harness, const std::function<void()>& draw) {
    std::string text;
    ImGuiIO& io = ImGui::GetIO();
    // The clipboard callback is a plain function pointer and cannot capture, so the string reaches
    // it through the user pointer.
    io.ClipboardUserData = &text;
    io.SetClipboardTextFn = [](void* user, const char* logged) { *static_cast<std::string*>(user) += logged; };
    harness.frame([&] {
        // Logging must begin and end inside the frame, around the drawing. LogFinish is what hands
        // the collected text to the callback.
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
    });
    // The callback must not stay installed, because it would write through a pointer to a string
    // that is gone once this function returns.
    io.SetClipboardTextFn = nullptr;
    io.ClipboardUserData = nullptr;
    // Dear ImGui ends its logged lines with \r\n on Windows.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST_F(Frames, TheSpinnerRowShowsARunningDownloadUnderItsNote) {
    // Sets the run up by hand, with no launch: a running app and the receiving end of a channel
    // are enough for the progress view. events lives to the end of the test, so the run never
    // looks abandoned.
    app.running = true;
    auto [events, receiver] = make_event_channel();
    app.events = std::move(receiver);
    const std::string note =
        "Working. A console window may open for sign-in \xE2\x80\x94 finish there, then come back.";
    events.send(RunEvent::download({12'345'678, 77'000'000, false}));
    std::string text = drawn_text(harness, [this] { update_frame(app, services); });
    EXPECT_NE(text.find(note + "\nDownloading 12.3 of 77.0 MB"), std::string::npos) << text;
    ImGuiWindow* panel = ImGui::FindWindowByName("Quarn Setup");
    ASSERT_NE(panel, nullptr);
    // A scroll range of 0 means that the contents fit the panel's height.
    EXPECT_EQ(panel->ScrollMax.y, 0) << "the extra line fits in the window";

    // With a total of 0 the size is unknown, so the line gives only what has been received.
    events.send(RunEvent::download({20'000'000, 0, false}));
    text = drawn_text(harness, [this] { update_frame(app, services); });
    EXPECT_NE(text.find("\nDownloading 20.0 MB"), std::string::npos) << text;

    // The last field ends the download but not the run, so the download line goes and the note
    // stays.
    events.send(RunEvent::download({20'000'000, 0, true}));
    text = drawn_text(harness, [this] { update_frame(app, services); });
    EXPECT_NE(text.find(note), std::string::npos);
    EXPECT_EQ(text.find("Downloading"), std::string::npos) << text;
}

TEST_F(Frames, EveryMessageStartsInTheSameColumnWhateverItsMarker) {
    EventSender events = begin_run();
    events.send(RunEvent::ok("Blender found"));
    events.send(RunEvent::warn("Blender is running"));
    events.send(RunEvent::fail("Blender could not be updated"));
    draw();
    // The first glyph of each message: the leftmost vertex of its colour well
    // right of where its marker starts.
    auto message_x = [](Colour colour) {
        // The box around everything drawn in this colour. Its left edge is the marker's, since the
        // marker and the message share the colour.
        const DrawnBox marker = drawn_in(colour);
        // Leaving out the first 20 points from that edge skips the marker, so the leftmost vertex
        // that remains belongs to the message.
        return drawn_in(colour, {marker.min.x + 20, 0}, {700, 680}).min.x;
    };
    const float ok = message_x(dark_palette.success);
    EXPECT_FLOAT_EQ(message_x(dark_palette.warning), ok);
    EXPECT_FLOAT_EQ(message_x(dark_palette.failure), ok);
}

TEST_F(Frames, CtrlCCopiesNothingWhileTheRunIsGoing) {
    EventSender events = begin_run();
    events.send(RunEvent::step("Installing Codex"));
    // A known text, so that an unwanted copy shows as a change.
    ImGui::SetClipboardText("before");
    harness.press(GLFW_KEY_C, ImGuiHarness::ctrl, [this] { update_frame(app, services); });
    EXPECT_EQ(harness.clipboard(), "before");
}

TEST_F(Frames, CloseAsksTheToolkitToCloseTheWindow) {
    EventSender events = begin_run();
    events.send(RunEvent::finished({}));
    draw();
    // The Close button sits in the bottom row: 22 points in, 16 above the bottom.
    click_at({22 + 20, 680 - 16 - 18});
    EXPECT_EQ(closes, 1);
}

// The log box's scroll area, found among the context's windows.
ImGuiWindow* log_area() {
    // Dear ImGui names a child window after its parent, a slash, its own id and a hash, so "/log_"
    // finds the log without knowing the hash.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).find("/log_") != std::string::npos) return window;
    return nullptr;
}

TEST_F(Frames, TheLogFollowsItsEndUntilTheUserScrollsUp) {
    EventSender events = begin_run();
    // Draws twice after sending: the first frame takes in the lines, and a scroll to the new end
    // takes effect in the next.
    auto add_lines = [&](int count) {
        for (int i = 0; i < count; ++i) events.send(RunEvent::detail("  line " + std::to_string(i)));
        draw();
        draw();
    };
    add_lines(200);
    ImGuiWindow* log = log_area();
    ASSERT_NE(log, nullptr);
    // Without this the next check could pass with nothing to scroll, as 0 equals 0.
    ASSERT_GT(log->ScrollMax.y, 0);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);

    // The user scrolls up: new lines leave the view where it is.
    ImGuiIO& io = ImGui::GetIO();
    // The wheel scrolls the window under the pointer, so the pointer must be over the log. A
    // positive wheel scrolls up.
    io.MousePos = {300, 300};
    io.MouseWheel = 5;
    draw();
    io.MouseWheel = 0;
    const float left_at = log->Scroll.y;
    // Proves that the wheel moved the view; otherwise the next check would say nothing about
    // staying put.
    ASSERT_LT(left_at, log->ScrollMax.y);
    add_lines(20);
    EXPECT_EQ(log->Scroll.y, left_at);

    // Back at the end, it follows again.
    io.MouseWheel = -1000;
    // The -1000 goes far beyond the end, and Dear ImGui clamps it there.
    draw();
    io.MouseWheel = 0;
    add_lines(20);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
}

TEST_F(Frames, LongLinesWrapInsideTheLogBox) {
    EventSender events = begin_run();
    // Runs of 400 letters are wider than the box and have no space to break at, so wrapping must
    // also split inside a word.
    events.send(RunEvent::fail("https://example.test/" + std::string(400, 'a') + " " + std::string(400, 'b')));
    draw();
    draw();
    ImGuiWindow* log = log_area();
    ASSERT_NE(log, nullptr);
    EXPECT_LE(log->ContentSize.x, log->Size.x);
    EXPECT_EQ(log->ScrollMax.x, 0);
}

class FinishedRun : public Frames {
protected:
    void SetUp() override {
        // This sender ends with SetUp, which is harmless here: Finished has been taken in by then,
        // and a channel closing after that adds nothing.
        EventSender events = begin_run();
        events.send(RunEvent::step("Reading the download manifest"));
        events.send(RunEvent::ok("Manifest read"));
        events.send(RunEvent::warn("Blender is running"));
        events.send(RunEvent::fail("Could not reach the server"));
        events.send(RunEvent::detail("  Run this yourself in a terminal, then run this setup again:  irm x | iex"));
        events.send(RunEvent::finished({"Restart Blender", "Open After Effects"}));
        draw();
        // Close, 116 by 36 on the bottom row, found by its fill (whose solid part stops
        // half a point in).
        const DrawnBox fill = drawn_in(dark_palette.accent, {0, 560}, {700, 680});
        close_min = {fill.min.x - 0.5f, fill.min.y - 0.5f};
        close_max = {fill.max.x + 0.5f, fill.max.y + 0.5f};
        // The size shows that the box is the button alone. A fatal failure in SetUp also keeps the
        // test body from running with wrong coordinates.
        ASSERT_NEAR(close_max.x - close_min.x, 116, 0.01f);
        ASSERT_NEAR(close_max.y - close_min.y, 36, 0.01f);
    }
    ImVec2 close_min{};
    ImVec2 close_max{};
};

TEST_F(FinishedRun, CtrlCAndCopyLogPutTheWholeLogOnTheClipboard) {
    const std::string end(platform::line_end());
    // Markers are padded to five columns, a step has none, and a detail keeps its own indent. A
    // blank line sets off the summary and the manual steps.
    const std::string expected = "Reading the download manifest" + end + "OK   Manifest read" + end +
                                 "!    Blender is running" + end + "X    Could not reach the server" + end +
                                 "  Run this yourself in a terminal, then run this setup again:  irm x | iex" + end +
                                 end + "Finished, with 1 problem above." + end + end + "Still to do by hand" + end +
                                 "1.  Restart Blender" + end + "2.  Open After Effects" + end;
    harness.press(GLFW_KEY_C, ImGuiHarness::ctrl, [this] { update_frame(app, services); });
    EXPECT_EQ(harness.clipboard(), expected);

    // "Copy log" beside Close.
    ImGui::SetClipboardText("");
    repaints.clear();
    // The next button starts 9 points right of Close; 20 more lands well inside it, at half of
    // Close's height.
    click_at({close_max.x + 9 + 20, (close_min.y + close_max.y) / 2});
    EXPECT_EQ(harness.clipboard(), expected);
    ASSERT_FALSE(repaints.empty()) << "a timer to turn \"Copied\" back";
    // The wait is about two seconds, what remains of the time for which "Copied" is shown.
    EXPECT_GT(repaints.back(), 1.9);
    EXPECT_LE(repaints.back(), 2.0);
    // Shows that the click met the neighbour and not Close.
    EXPECT_EQ(closes, 0);
}

TEST_F(FinishedRun, CloseGrowsAndOutlinesWhenHoveredAndPressed) {
    // The two corners frame Close with 5 points to spare above and to the right. "Copy log" is 9
    // points away, so its own outline stays out of the search.
    const ImVec2 below{0, close_min.y - 5};
    const ImVec2 right_of_close{close_max.x + 5, 680};
    EXPECT_TRUE(drawn_in(dark_palette.hovered_outline, below, right_of_close).empty());

    const ImVec2 inside{close_min.x + 30, close_min.y + 18};
    hover_at(inside);
    hover_at(inside);
    // At rest the fill starts half a point inside the edge. With Close at 22 points that is 22.5,
    // and one point of growth moves it to 21.5.
    EXPECT_NEAR(drawn_in(dark_palette.accent, below, right_of_close).min.x, close_min.x - 1 + 0.5f, 0.01f)
        << "grown by one point";
    EXPECT_FALSE(drawn_in(dark_palette.hovered_outline, below, right_of_close).empty()) << "accent at 60 % around it";

    // Set directly so that the button stays down through the frame; click_at would release it
    // again.
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    draw();
    EXPECT_NEAR(drawn_in(dark_palette.accent, below, right_of_close).min.x, close_min.x - 1 + 0.5f, 0.01f);
    EXPECT_FALSE(drawn_in(dark_palette.strong_text, below, right_of_close).empty()) << "a white outline while pressed";
    // The pressed outline replaces the hovered one; they are not drawn together.
    EXPECT_TRUE(drawn_in(dark_palette.hovered_outline, below, right_of_close).empty());
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
}

}  // namespace
