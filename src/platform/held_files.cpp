// The waiting policy for files another program holds (held_files.h).

#include "platform/held_files.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

bool may_be_held(FileStep step, std::uint32_t error) {
    switch (error) {
    case windows_error::access_denied:
    case windows_error::sharing_violation:
    case windows_error::lock_violation: return true;
    case windows_error::dir_not_empty: return step == FileStep::Remove;
    default: return false;
    }
}

WaitClock real_wait_clock() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

// start_ reads clock_, not the moved-from parameter; this works because clock_ is declared before
// start_.
HeldFileWait::HeldFileWait(std::string path, const HoldNotice& notice, WaitClock clock)
    : path_(std::move(path)), notice_(&notice), clock_(std::move(clock)), start_(clock_.now()) {}

bool HeldFileWait::again(FileStep step, std::uint32_t error) {
    if (!may_be_held(step, error)) {
        return false;
    }
    // Counted from construction, so time spent in the attempts themselves uses up the budget too.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
    if (waited >= hold_budget) {
        return false;
    }
    // Tested only on a refusal, before the pause, so the notice can come somewhat later than
    // hold_notice_after.
    if (waited >= hold_notice_after && !noticed_) {
        noticed_ = true;
        if (*notice_) {
            (*notice_)(path_);
        }
    }
    // Pauses run 2, 4, 8 up to 256 ms, then 500, as 512 is capped. With 19,900 ms waited only 100
    // are slept, and the next refusal is final.
    clock_.sleep(std::min(next_pause_, hold_budget - waited));
    next_pause_ = std::min(next_pause_ * 2, longest_pause);
    return true;
}

}  // namespace platform
