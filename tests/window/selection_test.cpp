// Ticking cards and pressing Install, with real input on a headless context.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "window/install_launch.h"
#include "window/selection_screen.h"
#include "window/window_fixture.h"

namespace {

class Cards : public WindowTest {
protected:
    // Draws one card and records where it landed.
    void draw_card() {
        // Comes before the card so that a key pressed for this frame has reached app.focus when
        // the card is drawn.
        read_keyboard(app.focus);
        choice_card(app.plugins[1], "Blender", app.fonts, app.focus, app.palette);
        // Dear ImGui reports the rectangle of the last item submitted, so nothing may be drawn
        // between the card and these two reads.
        card_min = ImGui::GetItemRectMin();
        card_max = ImGui::GetItemRectMax();
    }
    std::function<void()> card() {
        return [this] { draw_card(); };
    }

    ImVec2 card_min{};
    ImVec2 card_max{};
};

TEST_F(Cards, OneClickAnywhereOnTheCardFlipsTheTickOnce) {
    // The first frame only measures: until it has run, card_min and card_max are both zero and
    // there is nowhere to aim.
    frame(card());
    ASSERT_GT(card_max.y - card_min.y, 26);
    ASSERT_FALSE(app.plugins[1].ticked);

    // If both the card and something inside it handled the click, the tick would flip twice and
    // end up unchanged, which this check would catch.
    click(centre(card_min, card_max), card());
    EXPECT_TRUE(app.plugins[1].ticked);

    click({card_max.x - 3, card_max.y - 3}, card());  // the frame's corner
    EXPECT_FALSE(app.plugins[1].ticked);
}

TEST_F(Cards, AClickOnTheCheckBoxFlipsTheTickOnce) {
    frame(card());
    // The box sits inside the 13-point margin, 1 point in, centred vertically.
    const ImVec2 box{card_min.x + 13 + 1 + 9, (card_min.y + card_max.y) / 2};
    // The aim is 13 + 1 + 9 = 23 points from the card's left edge, so the last 9 carry the pointer
    // from the box's edge into it. A second flip by the card underneath would leave the tick as it
    // was.
    click(box, card());
    EXPECT_TRUE(app.plugins[1].ticked);
    click(box, card());
    EXPECT_FALSE(app.plugins[1].ticked);
}

TEST_F(Cards, HoveringShowsAPointingHand) {
    frame(card());
    hover(centre(card_min, card_max), card());
    // Repeated at the same spot so that the cursor is read from a frame that began with the
    // pointer already over the card.
    hover(centre(card_min, card_max), card());
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    hover({card_max.x + 5, card_max.y + 40}, card());
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(Cards, TheFocusRingShowsAfterKeyboardUseOutsideTheOutlineTickedOrNot) {
    frame(card());
    EXPECT_TRUE(drawn_in(dark_palette.accent).empty()) << "no ring before a key was pressed";

    harness.press(GLFW_KEY_TAB, ImGuiHarness::none, card());
    DrawnBox ring = drawn_in(dark_palette.accent);
    ASSERT_FALSE(ring.empty());
    // All four sides are compared, so the accent colour must reach beyond the card in every
    // direction; a recoloured outline would not pass.
    EXPECT_LT(ring.min.x, card_min.x);
    EXPECT_LT(ring.min.y, card_min.y);
    EXPECT_GT(ring.max.x, card_max.x);
    EXPECT_GT(ring.max.y, card_max.y);

    harness.press(GLFW_KEY_SPACE, ImGuiHarness::none, card());
    ASSERT_TRUE(app.plugins[1].ticked);
    EXPECT_FALSE(drawn_in(dark_palette.accent).empty()) << "a ticked card shows the ring too";

    // The click lands outside the card, so it does not untick it. Finding no accent afterwards
    // also shows that the ticked look does not use that colour, so what was seen before was the
    // ring.
    click({card_max.x + 5, card_max.y + 40}, card());
    EXPECT_TRUE(drawn_in(dark_palette.accent).empty()) << "a click hides it";
}

class InstallBar : public WindowTest {
protected:
    void draw_bar() {
        // Read before the bar is drawn, because drawing moves the cursor past it.
        bar_at = ImGui::GetCursorScreenPos();
        install_bar(app);
    }
    std::function<void()> bar() {
        return [this] {
            // Kept out of draw_bar so that a test drawing a card as well can read the keyboard
            // once, ahead of both.
            read_keyboard(app.focus);
            draw_bar();
        };
    }
    // A point inside the button, measured from the bar's top left corner: a bar at (8, 8) gives
    // (74, 27). It is only meaningful after a frame has set bar_at.
    ImVec2 install_button() const { return {bar_at.x + 66, bar_at.y + 19}; }

    ImVec2 bar_at{};
};

TEST_F(InstallBar, WithNothingTickedInstallDoesNothing) {
    frame(bar());
    EXPECT_STREQ(install_hint(app), "Tick at least one thing to install.");
    click(install_button(), bar());
    EXPECT_FALSE(app.running);
    EXPECT_FALSE(launched.has_value());
}

TEST_F(InstallBar, TickingOneRowEnablesItInTheSameFrame) {
    // The card and the bar in one frame, as the window draws them.
    ImVec2 card_min{};
    ImVec2 card_max{};
    const char* hint_in_frame = nullptr;
    auto screen = [&] {
        read_keyboard(app.focus);
        choice_card(app.agents[1], "Codex", app.fonts, app.focus, app.palette);
        card_min = ImGui::GetItemRectMin();
        card_max = ImGui::GetItemRectMax();
        // Taken between the card and the bar, so it reflects a tick made earlier in this very
        // frame. The variable keeps the value of the last frame drawn.
        hint_in_frame = install_hint(app);
        draw_bar();
    };
    frame(screen);
    EXPECT_STREQ(hint_in_frame, "Tick at least one thing to install.");

    click(centre(card_min, card_max), screen);
    EXPECT_STREQ(hint_in_frame, "Close After Effects and Blender first. No administrator rights needed.");

    click(install_button(), screen);
    EXPECT_TRUE(app.running);
    ASSERT_TRUE(launched.has_value());
    // Only an agent was ticked, so Install must work with no plugin targets at all.
    EXPECT_TRUE(launched->targets.empty());
    EXPECT_EQ(launched->agents, std::vector<AgentChoice>{AgentChoice::Codex});
}

TEST_F(InstallBar, EverythingTickedIsHandedOverInRowOrder) {
    // Ticks are set directly, without clicks, because only the hand-over is under test here. The
    // expected lists follow the order of the rows.
    for (ChoiceRow& row : app.plugins) row.ticked = true;
    for (ChoiceRow& row : app.agents) row.ticked = true;
    frame(bar());
    click(install_button(), bar());

    ASSERT_TRUE(launched.has_value());
    EXPECT_EQ(launched->targets, (std::vector<PluginTarget>{PluginTarget::AfterEffects, PluginTarget::Blender}));
    EXPECT_EQ(launched->agents,
              (std::vector<AgentChoice>{AgentChoice::ClaudeCode, AgentChoice::Codex, AgentChoice::Cursor}));
    // The app keeps the receiving end of the channel while the fake launcher keeps the sender.
    EXPECT_TRUE(app.events.has_value());
    EXPECT_TRUE(app.running);
}

}  // namespace
