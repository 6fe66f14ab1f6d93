// High contrast: with the system in high contrast every screen is drawn in the
// user's scheme alone, its pairs kept (text on the window, the selection's text on
// the selection), and the window follows the user turning it on and off.

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "window/window_fixture.h"

namespace {

struct Scheme {
    const char* name;
    platform::SystemColours colours;
};

// Windows' own schemes: High Contrast Black and White, and two of Windows 11's
// contrast themes, whose window and button colours are not black or white.
const Scheme schemes[] = {
    {"Black", {0x000000, 0xFFFFFF, 0x1AEBFF, 0x000000, 0xFFFF00, 0x3FF23F, 0x000000, 0xFFFFFF}},
    {"White", {0xFFFFFF, 0x000000, 0x37006E, 0xFFFFFF, 0x00009F, 0x600000, 0xFFFFFF, 0x000000}},
    {"Aquatic", {0x202020, 0xFFFFFF, 0x8EE3F0, 0x263B50, 0x75E9FC, 0xA6A6A6, 0x202020, 0xFFFFFF}},
    {"Desert", {0xFFFAEF, 0x3D3D3D, 0x903909, 0xFFF5E3, 0x1C5E75, 0x676767, 0xFFFAEF, 0x3D3D3D}},
};

void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }

Colour colour_of(platform::Rgb rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
}

// Every colour the last frame drew with, the logo's own pixels left out. Alpha is
// either full or none (the anti-aliased fringes, which keep their colour and fade
// to nothing): anything between would blend into a colour of no scheme's.
std::set<ImU32> drawn_colours(std::optional<ImTextureID> logo) {
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& command : list->CmdBuffer) {
            if (command.UserCallback || (logo && command.TextureId == *logo)) continue;
            for (unsigned i = 0; i < command.ElemCount; ++i) {
                const ImDrawVert& vertex = list->VtxBuffer[list->IdxBuffer[command.IdxOffset + i] + command.VtxOffset];
                const ImU32 alpha = vertex.col & IM_COL32_A_MASK;
                colours.insert(alpha == 0 || alpha == IM_COL32_A_MASK ? vertex.col & ~IM_COL32_A_MASK : vertex.col);
            }
        }
    }
    return colours;
}

std::string describe(ImU32 colour) {
    std::string text = "(" + std::to_string(colour & 0xFF) + ", " + std::to_string((colour >> 8) & 0xFF) + ", " +
                       std::to_string((colour >> 16) & 0xFF);
    if (colour & IM_COL32_A_MASK) text += ", alpha " + std::to_string(colour >> IM_COL32_A_SHIFT);
    return text + ")";
}

class HighContrast : public WindowTest, public testing::WithParamInterface<Scheme> {
protected:
    HighContrast() {
        app.agents[1].found = true;  // one "installed" badge among the "not found" ones
        services.high_contrast = GetParam().colours;
    }

    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    void hover_at(ImVec2 at) {
        harness.move_pointer(at, [this] { update_frame(app, services); });
    }

    // Fails with every colour the frame drew that is not the scheme's.
    void expect_only_the_schemes_colours(const char* screen) {
        const platform::SystemColours& c = GetParam().colours;
        std::set<ImU32> allowed;
        for (platform::Rgb rgb : {c.window, c.window_text, c.highlight, c.highlight_text, c.hot_light, c.gray_text,
                                  c.button_face, c.button_text}) {
            allowed.insert(to_imgui_u32(colour_of(rgb)) & ~IM_COL32_A_MASK);
        }
        // The logo's plate: the dark background the logo is made for.
        const ImU32 plate = to_imgui_u32(app.palette.logo_plate) & ~IM_COL32_A_MASK;
        for (ImU32 colour : drawn_colours(app.logo ? std::optional(app.logo->id) : std::nullopt)) {
            if (colour == plate) continue;
            EXPECT_TRUE(allowed.count(colour)) << screen << " drew in " << describe(colour);
        }
    }

    Colour scheme(platform::Rgb platform::SystemColours::*which) const { return colour_of(GetParam().colours.*which); }
};

TEST_P(HighContrast, EveryScreenIsDrawnInTheSchemesColoursAlone) {
    draw();
    draw();
    ASSERT_TRUE(app.logo.has_value());
    expect_only_the_schemes_colours("the selection screen");
    EXPECT_FALSE(drawn_in(scheme(&platform::SystemColours::gray_text), {0, 560}, {700, 680}).empty())
        << "the unavailable Install button in the scheme's grey";

    // A card under the pointer, and the focus ring on another.
    harness.press(GLFW_KEY_TAB, ImGuiHarness::none, [this] { update_frame(app, services); });
    hover_at({300, 290});
    expect_only_the_schemes_colours("the selection screen, hovered and focused");
    EXPECT_FALSE(drawn_in(scheme(&platform::SystemColours::hot_light)).empty()) << "the hovered card's edge";
    EXPECT_FALSE(drawn_in(scheme(&platform::SystemColours::highlight)).empty()) << "the focus ring";

    // Ticked: the tick in the button's text colour; Install in the selection's pair.
    app.plugins[1].ticked = true;
    hover_at({600, 20});
    draw();
    expect_only_the_schemes_colours("the selection screen, ticked");
    EXPECT_FALSE(drawn_in(scheme(&platform::SystemColours::highlight), {0, 560}, {700, 680}).empty())
        << "the Install button's face";
    EXPECT_FALSE(drawn_in(scheme(&platform::SystemColours::highlight_text), {0, 560}, {700, 680}).empty())
        << "the Install button's text";

    EventSender events = begin_run();
    events.send(RunEvent::step("Installing the Blender add-on"));
    events.send(RunEvent::ok("Blender 4.2"));
    events.send(RunEvent::warn("Blender is running"));
    events.send(RunEvent::fail("Could not reach the server"));
    events.send(RunEvent::detail("  Run this yourself in a terminal, then run this setup again"));
    events.send(RunEvent::download({12'345'678, 77'000'000, false}));
    draw();
    expect_only_the_schemes_colours("the progress view");

    events.send(RunEvent::finished({"Restart Blender"}));
    draw();
    draw();
    expect_only_the_schemes_colours("the finished run");
}

INSTANTIATE_TEST_SUITE_P(Schemes, HighContrast, testing::ValuesIn(schemes),
                         [](const testing::TestParamInfo<Scheme>& scheme) { return scheme.param.name; });

class ContrastChange : public WindowTest {
protected:
    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    // The panel's own background, drawn in the style's window colour.
    bool window_drawn_in(Colour colour) { return !drawn_in(colour, {0, 0}, {5, 5}).empty(); }
};

TEST_F(ContrastChange, TheWindowFollowsHighContrastTurnedOnAndOffWhileItIsOpen) {
    draw();
    EXPECT_TRUE(window_drawn_in(dark_palette.background));

    services.high_contrast = schemes[1].colours;
    draw();
    EXPECT_TRUE(window_drawn_in(colour_of(schemes[1].colours.window)));
    EXPECT_FALSE(window_drawn_in(dark_palette.background));

    // Another scheme picked while high contrast stays on.
    services.high_contrast = schemes[3].colours;
    draw();
    EXPECT_TRUE(window_drawn_in(colour_of(schemes[3].colours.window)));

    services.high_contrast.reset();
    draw();
    EXPECT_TRUE(window_drawn_in(dark_palette.background));
    EXPECT_EQ(app.palette, dark_palette);
}

}  // namespace
