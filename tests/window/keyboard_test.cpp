// The window with the keyboard alone: real key events through the headless
// context, the way the GLFW backend delivers them.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "window/selection_screen.h"
#include "window/window_fixture.h"

namespace {

// Each key press runs update_frame through the harness, so a test can read the app's state right
// after it. The tests judge focus by its effects: which card gets ticked, whether a run is
// launched, or whether a ring is drawn.
class Keyboard : public WindowTest {
protected:
    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    void press(int key, int modifiers = ImGuiHarness::none) {
        harness.press(key, modifiers, [this] { update_frame(app, services); });
    }
    // After Effects, Blender, Claude Code, Codex, Cursor.
    std::vector<bool> ticks() const {
        // Plugins come before agents, as on screen: indexes 0 and 1 are plugins, 2 to 4 agents.
        std::vector<bool> flags;
        for (const ChoiceRow& row : app.plugins) flags.push_back(row.ticked);
        for (const ChoiceRow& row : app.agents) flags.push_back(row.ticked);
        return flags;
    }
    // Full-strength accent drawn left of the panel's margin, where only a ring reaches.
    bool ring_left_of_margin() { return !drawn_in(dark_palette.accent, {0, 0}, {21.9f, 680}).empty(); }
};

TEST_F(Keyboard, TabWalksTheCardsInRowOrderAndSpaceOrEnterActivates) {
    draw();
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false, false}))
        << "the window opens with nothing focused";

    press(GLFW_KEY_TAB);
    press(GLFW_KEY_SPACE);
    press(GLFW_KEY_TAB);
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, false, false, false}));

    // Three Tabs go from Blender to Cursor, which the keypad's Enter ticks; Shift+Tab then steps
    // back to Codex for Space.
    press(GLFW_KEY_TAB);
    press(GLFW_KEY_TAB);
    press(GLFW_KEY_TAB);
    press(GLFW_KEY_KP_ENTER);
    press(GLFW_KEY_TAB, ImGuiHarness::shift);
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, false, true, true}));

    // Past the last card: Install, and Enter there starts the run.
    press(GLFW_KEY_TAB);
    press(GLFW_KEY_TAB);
    // Focus alone must not start the run.
    EXPECT_FALSE(launched.has_value());
    press(GLFW_KEY_ENTER);
    ASSERT_TRUE(launched.has_value());
    EXPECT_EQ(launched->targets, (std::vector<PluginTarget>{PluginTarget::AfterEffects, PluginTarget::Blender}));
    EXPECT_EQ(launched->agents, (std::vector<AgentChoice>{AgentChoice::Codex, AgentChoice::Cursor}));
}

TEST_F(Keyboard, TabWrapsAroundAndSkipsADisabledInstall) {
    draw();
    press(GLFW_KEY_TAB, ImGuiHarness::shift);  // Install is disabled: the last card
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false, true}));

    press(GLFW_KEY_TAB);  // Install, enabled now
    press(GLFW_KEY_TAB);  // back to the first card
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false, false, true}));
    // Tab passed over the enabled Install without pressing it.
    EXPECT_FALSE(launched.has_value());
}

TEST_F(Keyboard, ArrowsMoveBetweenTheCardsAndStopAtTheEnds) {
    draw();
    // With nothing focused the first Down lands on the first card, so three reach Claude Code,
    // index 2.
    press(GLFW_KEY_DOWN);
    press(GLFW_KEY_DOWN);
    press(GLFW_KEY_DOWN);
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true, false, false}));

    // Two steps reach Cursor and four more must change nothing; wrapping among the five cards
    // would end on Codex instead.
    for (int i = 0; i < 6; ++i) press(GLFW_KEY_DOWN);
    press(GLFW_KEY_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true, false, true})) << "Down stops at the last card";
    // Had Down gone on to Install, Space would have launched the run.
    EXPECT_FALSE(launched.has_value());

    // Four steps reach After Effects and the other two must stay there.
    for (int i = 0; i < 6; ++i) press(GLFW_KEY_UP);
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(Keyboard, CloseTakesFocusAndEnterAfterARun) {
    EventSender events = begin_run();
    // Sent before the frame is drawn, so Close is there for Tab to reach.
    events.send(RunEvent::finished({}));
    draw();
    press(GLFW_KEY_TAB);
    EXPECT_TRUE(ring_left_of_margin()) << "the ring around Close";
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(closes, 1);
}

TEST_F(Keyboard, TheInstallRingShowsAfterKeyUseAndGoesWithAClick) {
    // Ticked directly, which enables Install without any key or click that could affect the ring.
    app.plugins[1].ticked = true;
    draw();
    EXPECT_FALSE(ring_left_of_margin());
    press(GLFW_KEY_TAB, ImGuiHarness::shift);  // Install
    EXPECT_TRUE(ring_left_of_margin());
    harness.click({650, 20}, [this] { update_frame(app, services); });  // the header: nothing there
    EXPECT_FALSE(ring_left_of_margin());
    // The click only takes the ring away; it must not press Install.
    EXPECT_FALSE(app.running);
}

}  // namespace
