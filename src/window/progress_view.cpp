/*
 * Shows a run's progress: a scrolling log box on top, and under it a row that changes once
 * app.finished is set. progress_view and log_text walk the same app.log with the same markers and
 * wording helpers, so the box and the copied text read alike. Frames are drawn on demand, so
 * whatever must change without input asks for another frame through services.repaint_after, which
 * may be unset and is tested before use. The place calls record where items landed for the screen
 * readers; place_last_item has to follow its item before another is drawn.
 */
#include "window/progress_view.h"

#include <algorithm>
#include <string_view>

#include "platform/platform.h"
#include "window/selection_screen.h"
#include "window/widgets.h"

std::string summary_text(std::uint64_t problems) {
    // Zero has wording of its own; 1 gives "Finished, with 1 problem above." and 2 gives
    // "Finished, with 2 problems above."
    if (problems == 0) return "Done.";
    return "Finished, with " + std::to_string(problems) + " problem" + (problems == 1 ? "" : "s") + " above.";
}

std::string numbered_step(std::size_t number, const std::string& step) { return std::to_string(number) + ".  " + step; }

std::string download_text(const DownloadProgress& download) {
    // Megabytes of 1,000,000 bytes to one decimal, rounded, without the locale's say.
    auto megabytes = [](std::uint64_t bytes) {
        // Dividing first and rounding on the remainder avoids the overflow that adding half a unit
        // to a huge count could cause. 1,250,000 bytes are 12 tenths with 50,000 left, which
        // rounds up to 13 and prints as "1.3".
        const std::uint64_t tenths = bytes / 100'000 + (bytes % 100'000 >= 50'000 ? 1 : 0);
        // The split comes after the rounding, so a carry reaches the whole part: 999,950 bytes
        // round to 10 tenths and print as "1.0", not "0.10".
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    if (download.total == 0) return "Downloading " + megabytes(download.received) + " MB";
    return "Downloading " + megabytes(download.received) + " of " + megabytes(download.total) + " MB";
}

namespace {

// All three markers are padded to five characters, which lines up the copied log in a fixed-width
// font. On screen the padding only feeds the measurement in marker_column. A marker's glyphs must
// hold no space, because marker_glyphs cuts at the first one.
constexpr std::string_view ok_marker = "OK   ";
constexpr std::string_view warn_marker = "!    ";
constexpr std::string_view fail_marker = "X    ";

// The marker's own characters, without the spaces that follow it.
std::string_view marker_glyphs(std::string_view marker) { return marker.substr(0, marker.find(' ')); }

// As wide as the widest marker with its spaces, so that every message starts at
// the same x whatever its marker.
float marker_column(const Fonts& fonts) {
    float widest = 0;
    for (std::string_view marker : {ok_marker, warn_marker, fail_marker})
        widest = std::max(widest, text_size(marker, fonts, TextSize::s13).x);
    return widest;
}

void marked_line(std::string_view marker, const std::string& text, const Fonts& fonts, Colour colour) {
    // Read before the label moves the cursor. SameLine counts its offset from the window's left
    // edge, as GetCursorPosX does, so the two can be added directly.
    const float x = ImGui::GetCursorPosX();
    label(marker_glyphs(marker), fonts, TextSize::s13, colour);
    ImGui::SameLine(x + marker_column(fonts), 0);
    wrapped_label(text, fonts, TextSize::s13, colour);
}

void log_line(const RunEvent& event, const Fonts& fonts, const Palette& palette) {
    switch (event.kind) {
    case RunEvent::Kind::Step:
        add_space(7);
        wrapped_label(event.text, fonts, TextSize::s14, palette.accent);
        break;
    case RunEvent::Kind::Ok: marked_line(ok_marker, event.text, fonts, palette.success); break;
    case RunEvent::Kind::Warn: marked_line(warn_marker, event.text, fonts, palette.warning); break;
    case RunEvent::Kind::Fail: marked_line(fail_marker, event.text, fonts, palette.failure); break;
    case RunEvent::Kind::Detail: wrapped_label(event.text, fonts, TextSize::s11_5, palette.muted); break;
    // These kinds draw nothing. They are named instead of falling to a default, so a compiler that
    // checks switches over enums can report a kind added later.
    case RunEvent::Kind::Finished:
    case RunEvent::Kind::Progress: break;
    }
}

void summary(SetupApp& app) {
    add_space(12);
    if (app.problems == 0) {
        wrapped_label(summary_text(0), app.fonts, TextSize::s19, app.palette.success);
    } else {
        wrapped_label(summary_text(app.problems), app.fonts, TextSize::s16, app.palette.warning);
    }
    // Must come before add_space and the manual steps, while the summary line is still the last
    // item drawn.
    place_last_item(app.screen_reader.layout, accessible_id::summary);
    if (app.manual_steps.empty()) return;
    add_space(7);
    wrapped_label("Still to do by hand", app.fonts, TextSize::s13, app.palette.muted);
    add_space(3);
    for (std::size_t i = 0; i < app.manual_steps.size(); ++i) {
        // The user sees numbers from 1, while the accessible id on the next line takes the index
        // from 0.
        wrapped_label(numbered_step(i + 1, app.manual_steps[i]), app.fonts, TextSize::s13, app.palette.text);
        place_last_item(app.screen_reader.layout, accessible_id::manual_step(i));
    }
}

void copy_log(SetupApp& app) {
    ImGui::SetClipboardText(log_text(app).c_str());
    // Starts the "Copied" note: run_bottom_row compares this time with the current one in later
    // frames.
    app.copied_at = ImGui::GetTime();
}

}  // namespace

std::string log_text(const SetupApp& app) {
    const std::string_view end = platform::line_end();
    std::string text;
    // Every line, the last included, ends with the platform's line ending. The second part is for
    // marked lines; line("") writes a blank one.
    auto line = [&](std::string_view a, std::string_view b = {}) { text.append(a).append(b).append(end); };
    for (const RunEvent& event : app.log) {
        switch (event.kind) {
        case RunEvent::Kind::Step: line(event.text); break;
        case RunEvent::Kind::Ok: line(ok_marker, event.text); break;
        case RunEvent::Kind::Warn: line(warn_marker, event.text); break;
        case RunEvent::Kind::Fail: line(fail_marker, event.text); break;
        case RunEvent::Kind::Detail: line(event.text); break;
        // A download's progress shows under the spinner, never in the log.
        case RunEvent::Kind::Finished:
        case RunEvent::Kind::Progress: break;
        }
    }
    // While the run goes on the text is the messages alone, as the problem count and the manual
    // steps may still grow.
    if (!app.finished) return text;
    line("");
    line(summary_text(app.problems));
    if (app.manual_steps.empty()) return text;
    line("");
    line("Still to do by hand");
    for (std::size_t i = 0; i < app.manual_steps.size(); ++i) line(numbered_step(i + 1, app.manual_steps[i]));
    return text;
}

void progress_view(SetupApp& app, const WindowServices& services) {
    // Measured before card_frame moves the cursor inside its margins, so this is the height of the
    // whole panel.
    const float available = ImGui::GetContentRegionAvail().y;
    AccessibleLayout& layout = app.screen_reader.layout;
    const FrameRect box = card_frame(app.palette.background, app.palette.outline, [&](float inner_width) {
        // The box's inner height is the panel's space less the bottom row and margins.
        const float inside = available - 2 * 9;
        // With 400 available, inside is 382 and the log gets 320; the two margins bring the frame
        // to 338, which leaves 62 for the bottom row. Below 220 the floor of 140 takes over and
        // the content grows taller than the panel.
        const float height = std::max(inside - 62, 140.0f);
        ImGui::BeginChild("log", {inner_width, height}, false, 0);
        // The tighter line gap covers the log and the summary. It is popped before EndChild
        // because Dear ImGui expects style pushes to be undone in the window that made them.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {theme::item_gap.x, 4});
        for (std::size_t i = 0; i < app.log.size(); ++i) {
            // Taken before the line is drawn, since a marked line's last item is its message,
            // which starts further right than its marker.
            const float left = ImGui::GetCursorScreenPos().x;
            log_line(app.log[i], app.fonts, app.palette);
            if (layout.recording) {
                // The whole line across the box: a marked line is two items side by side.
                place(layout, accessible_id::log_line(i), {left, ImGui::GetItemRectMin().y},
                      {left + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y});
            }
        }
        // Drawn inside the child, so the summary scrolls with the log and counts towards the
        // height the scroll test below looks at.
        if (app.finished) summary(app);
        ImGui::PopStyleVar();
        // Stick to the end while the view is there; stay put once the user scrolls up.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) {
            ImGui::SetScrollHereY(1.0f);
            // The scroll lands in the next frame, and the lines that come with the
            // run's end get no timer after them: without that frame the summary
            // would stay out of view until the user moves the mouse.
            const float view_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
            // The test also ends the requests: once the last item's bottom is within a pixel of
            // the view's, no further frame is asked for.
            if (ImGui::GetItemRectMax().y > view_bottom + 1.0f && services.repaint_after) services.repaint_after(0);
        }
        ImGui::EndChild();
    });
    // The box's rectangle is known only when card_frame returns, so the log's own place is
    // recorded after those of its lines.
    place(layout, accessible_id::log, box.min, box.max);
}

void run_bottom_row(SetupApp& app, const WindowServices& services) {
    const float row_top = ImGui::GetCursorPosY();
    if (app.finished) {
        const bool close = accent_button("Close", app.fonts, {116, 36}, 8, true, app.focus, app.palette);
        // The stop is the newest entry in focus.drawn, the button's own.
        // take_screen_reader_requests later uses this index to move the focus, so it has to be
        // taken before the next stop is added.
        place_last_item(app.screen_reader.layout, accessible_id::close, static_cast<int>(app.focus.drawn.size()) - 1);
        if (close && services.close_window) services.close_window();
        // Reads the last item, so it must stay between the Close button and the copy button.
        const float button_height = ImGui::GetItemRectSize().y;
        const ImGuiIO& io = ImGui::GetIO();
        const int c_key = io.KeyMap[ImGuiKey_C];
        // A key the backend has not mapped is negative and must not reach IsKeyPressed. Alt is
        // ruled out because AltGr can arrive as Ctrl+Alt, and the false argument makes a held key
        // copy once.
        const bool copy_keys = io.KeyCtrl && !io.KeyAlt && c_key >= 0 && ImGui::IsKeyPressed(c_key, false);

        // Without a copy, since equals the full 2.0 seconds and fails the test below, so the note
        // reads "Copy log". After a copy at 10.0, a frame at 11.5 shows "Copied" and one at 12.0
        // does not.
        const double since = app.copied_at ? ImGui::GetTime() - *app.copied_at : copied_note_seconds;
        const bool copied = since >= 0 && since < copied_note_seconds;
        const char* note = copied ? "Copied" : "Copy log";
        next_in_row();
        ImGui::SetCursorPosY(row_top + (button_height - text_size(note, app.fonts, TextSize::s12_5).y) / 2);
        const bool clicked = text_button("copy log", note, app.fonts, TextSize::s12_5, app.palette.muted,
                                         app.palette.text, app.focus, app.palette);
        place_last_item(app.screen_reader.layout, accessible_id::copy_log,
                        static_cast<int>(app.focus.drawn.size()) - 1);
        if (clicked || copy_keys) copy_log(app);
        if (app.copied_at && services.repaint_after) {
            // Back to "Copy log" when the note's time is up, with no input needed.
            const double left = copied_note_seconds - (ImGui::GetTime() - *app.copied_at);
            if (left > 0) services.repaint_after(left);
        }
        return;
    }
    spinner(theme::min_interact_height, app.palette.strong_text);
    // Each spinner frame asks for the next one, 1/30 of a second later. The chain stops by itself
    // once app.finished sends the row through the branch above.
    if (services.repaint_after) services.repaint_after(1.0 / spinner_frame_rate);
    next_in_row(3);
    const char* note = working_note_text;
    const float note_height = text_size(note, app.fonts, TextSize::s12).y;
    // A running download's line sits under the note; the two are centred on the spinner together.
    const float block_height = app.download ? 2 * note_height + 2 : note_height;
    // With a note 15 high, a download makes the block 2 * 15 + 2 = 32 high, so the note starts 8.5
    // higher than it does alone.
    const float note_top = row_top + (theme::min_interact_height - block_height) / 2;
    ImGui::SetCursorPosY(note_top);
    // Kept because the label moves the cursor to a new line, while the download text must start
    // under the note, not under the spinner.
    const float note_x = ImGui::GetCursorPosX();
    label(note, app.fonts, TextSize::s12, app.palette.muted);
    place_last_item(app.screen_reader.layout, accessible_id::working_note);
    if (app.download) {
        ImGui::SetCursorPos({note_x, note_top + note_height + 2});
        label(download_text(*app.download), app.fonts, TextSize::s12, app.palette.muted);
        place_last_item(app.screen_reader.layout, accessible_id::download);
    }
}
