#pragma once
// Waiting out another program's hold on a file or folder. On a user's machine the
// moment the setup writes new files, real-time antivirus, the search indexer and
// backup or sync clients open them, often without letting anyone delete or rename
// them meanwhile; a rename or removal then fails for a few milliseconds, sometimes
// for seconds. Windows' file operations try such a refusal again after growing
// pauses, within one time budget per operation. This file decides; it is the same
// on both lanes, so the tests drive it on both with a clock of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace platform {

enum class FileStep { Rename, Remove, Copy };

// Windows' error codes, named here so that the decision reads the same on both lanes.
namespace windows_error {
constexpr std::uint32_t access_denied = 5;
constexpr std::uint32_t sharing_violation = 32;
constexpr std::uint32_t lock_violation = 33;
constexpr std::uint32_t dir_not_empty = 145;
}  // namespace windows_error

// Yes when the error is how the system refuses a step while another program holds
// the file: access denied, a sharing or lock violation, and for a removal also a
// folder not yet empty (a file in it whose deletion waits for the last handle).
bool may_be_held(FileStep step, std::uint32_t error);

// Twenty seconds: scanners and indexers hold fresh files for milliseconds, now and
// then for several seconds (a large archive's worth of files queued for a scan), and
// npm waits up to a minute; but a hold that outlasts this is a program that keeps the
// file open (an editor, a terminal in the folder), and the user is better served by
// the sentence that names the folder than by a spinner that sits still for longer.
constexpr std::chrono::milliseconds hold_budget{20'000};
constexpr std::chrono::milliseconds first_pause{2};
constexpr std::chrono::milliseconds longest_pause{500};
// How long a wait goes unexplained before the caller is told.
constexpr std::chrono::milliseconds hold_notice_after{1'000};

struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The steady clock and a real sleep.
WaitClock real_wait_clock();

// One operation's wait: made when the operation starts, asked after each refusal.
class HeldFileWait {
public:
    // `path` is what the notice names; `notice` may be empty and must outlive this.
    HeldFileWait(std::string path, const HoldNotice& notice, WaitClock clock = real_wait_clock());

    // Yes, after a pause, when the refused step is worth trying again; no when the
    // refusal is final (another kind of error, or the budget is spent). The pauses
    // grow from first_pause to longest_pause and never reach past the budget. Once the
    // operation has waited hold_notice_after, the notice is told the path, once.
    bool again(FileStep step, std::uint32_t error);

private:
    std::string path_;
    const HoldNotice* notice_;
    WaitClock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds next_pause_ = first_pause;
    bool noticed_ = false;
};

}  // namespace platform
