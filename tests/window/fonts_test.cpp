// The atlas bakes what the run's messages need: every script a user's system
// messages and paths may hold, and everything again at a new display scale.

#include <cstring>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "window/fonts.h"
#include "window/install_launch.h"
#include "window/widgets.h"
#include "window/window_fixture.h"

namespace {

// A line in each script, as a localised system message or a user's folder shows it.
const char* const messages_in_every_script[] = {
    "Nie można utworzyć pliku C:\\Users\\Łukasz Żółć",   // Polish
    "Přístup byl odepřen: C:\\Users\\Jiří Čermák",       // Czech
    "Erişim engellendi: C:\\Users\\Ayşe Gürsoy",         // Turkish
    "Δεν επιτρέπεται η πρόσβαση: C:\\Users\\Γιώργος",    // Greek
    "Отказано в доступе: C:\\Users\\Дмитрий",            // Russian
    "Truy cập bị từ chối: C:\\Users\\Nguyễn Thị Hương",  // Vietnamese
    "拒绝访问。 C:\\Users\\王小明",                      // Chinese
    "アクセスが拒否されました。 C:\\Users\\山田太郎",    // Japanese
    "액세스가 거부되었습니다. C:\\Users\\김민준",        // Korean
};

// Splits UTF-8 text into code points so that each can be looked up in a font.
std::vector<unsigned int> characters_of(const char* text) {
    std::vector<unsigned int> characters;
    const char* end = text + std::strlen(text);
    while (text < end) {
        unsigned int c = 0;
        // Returns how many bytes the character took, which moves text on: 2 for "Ł", 3 for "王".
        // Passing end keeps it from reading beyond the string.
        text += ImTextCharFromUtf8(&c, text, end);
        characters.push_back(c);
    }
    return characters;
}

class Glyphs : public WindowTest {
protected:
    // The frame takes in the messages while the sender is still alive. The sender ends with this
    // call, so unless the messages include Finished, a later draw logs the run as stopped
    // unexpectedly.
    void run_with(const std::vector<RunEvent>& messages) {
        EventSender events = begin_run();
        for (const RunEvent& message : messages) events.send(message);
        draw();
    }
    void draw() {
        harness.frame([this] { update_frame(app, services); });
    }
    // What the window program does between two frames.
    bool between_frames() { return bake_fonts(app, services.scale); }
};

TEST_F(Glyphs, EveryScriptOfTheRunsMessagesIsBakedBeforeTheNextFrame) {
    std::vector<RunEvent> messages;
    for (const char* text : messages_in_every_script) messages.push_back(RunEvent::fail(text));
    // Manual steps arrive inside Finished, not as log lines of their own, so their characters have
    // to be collected too. U+8A2D, checked below, appears only here.
    messages.push_back(RunEvent::finished({"Führen Sie Folgendes aus: 設定を開く"}));
    run_with(messages);

    // The frame in run_with has taken in the new characters, so this call has something to bake
    // and reports a rebuild.
    ASSERT_TRUE(between_frames());
    draw();
    for (TextSize size : {TextSize::s11_5, TextSize::s13, TextSize::s14}) {
        ImFont* font = app.fonts.get(size);
        for (const char* text : messages_in_every_script) {
            for (unsigned int c : characters_of(text)) {
                // The lookup without fallback gives null for a missing glyph. FindGlyph would
                // return the replacement character's glyph and hide the gap.
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << c << " of \"" << text << "\" at " << points(size) << " points";
            }
        }
        EXPECT_NE(font->FindGlyphNoFallback(0x8A2D), nullptr) << "a manual step's characters";
    }
    EXPECT_FALSE(between_frames()) << "nothing new: no second rebuild";
}

TEST_F(Glyphs, ACharacterNoFontHasStaysTheReplacementCharacter) {
    // U+0378 is unassigned: no font draws it.
    run_with({RunEvent::fail("bad \xCD\xB8 name")});
    // The result is ignored: what matters is that the character has been looked for once before
    // the checks below.
    between_frames();
    draw();
    ImFont* font = app.fonts.get(TextSize::s13);
    EXPECT_EQ(font->FindGlyphNoFallback(0x0378), nullptr);
    // U+FFFD is the glyph that Dear ImGui draws in place of a character the font lacks.
    EXPECT_EQ(font->FallbackChar, 0xFFFD);
    EXPECT_FALSE(between_frames()) << "looked for once, not on every frame";
}

TEST_F(Glyphs, ANewDisplayScaleBakesEverySizeAgainWithTheSameCharacters) {
    run_with({RunEvent::ok("拒绝访问 Łódź")});
    between_frames();
    draw();
    // Measured at scale 1, to be compared with the same word after the change.
    const ImVec2 before = text_size("Install", app.fonts, TextSize::s15);

    // The window moved to a 150 % display.
    services.scale = 1.5f;
    ASSERT_TRUE(between_frames());
    ImGui::GetIO().DisplayFramebufferScale = {1.5f, 1.5f};
    draw();
    for (int i = 0; i < static_cast<int>(TextSize::count); ++i) {
        const ImFont* font = app.fonts.proportional[i];
        // Fonts are baked in pixels and scaled back to points. For 15 points at 1.5 the baked size
        // is 22.5, and 22.5 times 1 / 1.5 is 15 again, so glyphs are sharp and the layout keeps
        // its size.
        EXPECT_FLOAT_EQ(font->FontSize, points(static_cast<TextSize>(i)) * 1.5f);
        EXPECT_FLOAT_EQ(font->Scale, 1 / 1.5f);
    }
    // U+62D2 and U+0141 come from the message drawn at the old scale, so the rebuild must remember
    // characters and not start from the basic set.
    EXPECT_NE(app.fonts.get(TextSize::s13)->FindGlyphNoFallback(0x62D2), nullptr);
    EXPECT_NE(app.fonts.get(TextSize::s13)->FindGlyphNoFallback(0x0141), nullptr);
    const ImVec2 after = text_size("Install", app.fonts, TextSize::s15);
    // A point of leeway, since glyph widths at another pixel size need not scale exactly.
    EXPECT_NEAR(after.x, before.x, 1.0f) << "layout stays in points";
    EXPECT_NEAR(after.y, before.y, 1.0f);

    services.scale = 1.0f;
    EXPECT_TRUE(between_frames()) << "and back on the laptop's screen";
    EXPECT_FLOAT_EQ(app.fonts.get(TextSize::s14_5)->FontSize, 14.5f);
}

}  // namespace
