#include "window/progress_view.h"

#include <algorithm>

#include "window/selection_screen.h"
#include "window/widgets.h"

std::string summary_text(std::uint64_t problems) {
    if (problems == 0) return "Done.";
    return "Finished, with " + std::to_string(problems) + " problem" + (problems == 1 ? "" : "s") + " above.";
}

std::string numbered_step(std::size_t number, const std::string& step) {
    return std::to_string(number) + ".  " + step;
}

std::string download_text(const DownloadProgress& download) {
    // Megabytes of 1,000,000 bytes to one decimal, rounded, without the locale's say.
    auto megabytes = [](std::uint64_t bytes) {
        const std::uint64_t tenths = bytes / 100'000 + (bytes % 100'000 >= 50'000 ? 1 : 0);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    if (download.total == 0) return "Downloading " + megabytes(download.received) + " MB";
    return "Downloading " + megabytes(download.received) + " of " + megabytes(download.total) + " MB";
}

namespace {

void log_line(const RunEvent& event, const Fonts& fonts) {
    switch (event.kind) {
        case RunEvent::Kind::Step:
            add_space(7);
            wrapped_label(event.text, fonts, TextSize::s14, palette::accent);
            break;
        case RunEvent::Kind::Ok:
            wrapped_label("OK   " + event.text, fonts, TextSize::s13, palette::success);
            break;
        case RunEvent::Kind::Warn:
            wrapped_label("!    " + event.text, fonts, TextSize::s13, palette::warning);
            break;
        case RunEvent::Kind::Fail:
            wrapped_label("X    " + event.text, fonts, TextSize::s13, palette::failure);
            break;
        case RunEvent::Kind::Detail:
            wrapped_label(event.text, fonts, TextSize::s11_5, palette::muted);
            break;
        case RunEvent::Kind::Finished:
        case RunEvent::Kind::Progress:
            break;
    }
}

void summary(const SetupApp& app) {
    add_space(12);
    if (app.problems == 0) {
        wrapped_label(summary_text(0), app.fonts, TextSize::s19, palette::success);
    } else {
        wrapped_label(summary_text(app.problems), app.fonts, TextSize::s16, palette::warning);
    }
    if (app.manual_steps.empty()) return;
    add_space(7);
    wrapped_label("Still to do by hand", app.fonts, TextSize::s13, palette::muted);
    add_space(3);
    for (std::size_t i = 0; i < app.manual_steps.size(); ++i) {
        wrapped_label(numbered_step(i + 1, app.manual_steps[i]), app.fonts, TextSize::s13, palette::text);
    }
}

}  // namespace

void progress_view(const SetupApp& app) {
    const float available = ImGui::GetContentRegionAvail().y;
    card_frame(palette::background, palette::outline, [&](float inner_width) {
        // The box's inner height is the panel's space less the bottom row and margins.
        const float inside = available - 2 * 9;
        const float height = std::max(inside - 62, 140.0f);
        ImGui::BeginChild("log", {inner_width, height}, false, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {theme::item_gap.x, 4});
        for (const RunEvent& event : app.log) log_line(event, app.fonts);
        if (app.finished) summary(app);
        ImGui::PopStyleVar();
        // Stick to the end while the view is there; stay put once the user scrolls up.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    });
}

void run_bottom_row(const SetupApp& app, const WindowServices& services) {
    if (app.finished) {
        if (accent_button("Close", app.fonts, {116, 36}, 8, true) && services.close_window) services.close_window();
        return;
    }
    const float row_top = ImGui::GetCursorPosY();
    spinner(theme::min_interact_height, palette::strong_text);
    if (services.repaint_after) services.repaint_after(0);
    next_in_row(3);
    constexpr const char* note = "Working. A console window may open for sign-in \xE2\x80\x94 finish there, then come back.";
    const float note_height = text_size(note, app.fonts, TextSize::s12).y;
    // A running download's line sits under the note; the two are centred on the spinner together.
    const float block_height = app.download ? 2 * note_height + 2 : note_height;
    const float note_top = row_top + (theme::min_interact_height - block_height) / 2;
    ImGui::SetCursorPosY(note_top);
    const float note_x = ImGui::GetCursorPosX();
    label(note, app.fonts, TextSize::s12, palette::muted);
    if (app.download) {
        ImGui::SetCursorPos({note_x, note_top + note_height + 2});
        label(download_text(*app.download), app.fonts, TextSize::s12, palette::muted);
    }
}
