#pragma once
// Once Install is pressed: every message of the run in a log box that follows the
// end, then the summary and the steps left to the user; below it the spinner row,
// or the Close button with "Copy log" beside it.

#include <cstdint>
#include <string>

#include "window/app_state.h"

// "Done." or "Finished, with {} problem{} above."
std::string summary_text(std::uint64_t problems);
// "{number}.  {step}"
std::string numbered_step(std::size_t number, const std::string& step);
// "Downloading {n} of {total} MB", or "Downloading {n} MB" when the size is unknown.
std::string download_text(const DownloadProgress& download);

// The log box's content as plain text, markers included, one line per message,
// then the summary and the steps left to do by hand once the run is over.
std::string log_text(const SetupApp& app);

// How long "Copy log" reads "Copied" after a copy.
inline constexpr double copied_note_seconds = 2.0;

// The spinner row's note.
inline constexpr const char* working_note_text =
    "Working. A console window may open for sign-in \xE2\x80\x94 finish there, then come back.";

// Frames per second at most while the spinner turns.
inline constexpr double spinner_frame_rate = 30.0;

void progress_view(SetupApp& app, const WindowServices& services);
void run_bottom_row(SetupApp& app, const WindowServices& services);
