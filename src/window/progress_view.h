#pragma once
// Once Install is pressed: every message of the run in a log box that follows the
// end, then the summary and the steps left to the user; below it the spinner row
// or the Close button.

#include <cstdint>
#include <string>

#include "window/app_state.h"

// "Done." or "Finished, with {} problem{} above."
std::string summary_text(std::uint64_t problems);
// "{number}.  {step}"
std::string numbered_step(std::size_t number, const std::string& step);
// "Downloading {n} of {total} MB", or "Downloading {n} MB" when the size is unknown.
std::string download_text(const DownloadProgress& download);

void progress_view(const SetupApp& app);
void run_bottom_row(const SetupApp& app, const WindowServices& services);
