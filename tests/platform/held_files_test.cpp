// The waiting policy for files another program holds, on a clock of the test's own:
// no test here waits for real.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/held_files.h"

namespace {

using std::chrono::milliseconds;
using namespace platform::windows_error;
using platform::FileStep;

// Time moves only when the policy pauses.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    std::vector<milliseconds> pauses;

    platform::WaitClock clock() {
        return platform::WaitClock{[this] { return now; },
                                   [this](milliseconds pause) {
                                       pauses.push_back(pause);
                                       now += pause;
                                   }};
    }
    milliseconds waited() const { return std::chrono::duration_cast<milliseconds>(now.time_since_epoch()); }
};

// An operation that is refused with `error` until `held_for` has passed on the clock.
struct HeldOperation {
    const FakeClock& clock;
    milliseconds held_for;
    std::uint32_t error;
    int tries = 0;

    std::uint32_t operator()() {
        ++tries;
        return clock.waited() < held_for ? error : 0;
    }
};

// The loop every Windows file operation runs.
std::uint32_t run(HeldOperation& operation, platform::HeldFileWait& wait, FileStep step) {
    std::uint32_t error = 0;
    while ((error = operation()) != 0 && wait.again(step, error)) {
    }
    return error;
}

struct Told {
    std::vector<std::string> paths;
    platform::HoldNotice notice() {
        return [this](const std::string& path) { paths.push_back(path); };
    }
};

struct ErrorCase {
    FileStep step;
    std::uint32_t error;
    bool waits;
};

class WhichErrorsWait : public testing::TestWithParam<ErrorCase> {};

TEST_P(WhichErrorsWait, AsAnotherProgramsHoldShowsItself) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(platform::may_be_held(c.step, c.error), c.waits);
    // And a refusal that does not wait ends at once, without a pause.
    FakeClock clock;
    Told told;
    const platform::HoldNotice notice = told.notice();
    platform::HeldFileWait wait("C:\\x", notice, clock.clock());
    EXPECT_EQ(wait.again(c.step, c.error), c.waits);
    EXPECT_EQ(clock.pauses.empty(), !c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhichErrorsWait,
    testing::Values(ErrorCase{FileStep::Rename, access_denied, true},
                    ErrorCase{FileStep::Rename, sharing_violation, true},
                    ErrorCase{FileStep::Rename, lock_violation, true}, ErrorCase{FileStep::Remove, access_denied, true},
                    ErrorCase{FileStep::Remove, sharing_violation, true},
                    ErrorCase{FileStep::Remove, lock_violation, true}, ErrorCase{FileStep::Copy, access_denied, true},
                    ErrorCase{FileStep::Copy, sharing_violation, true}, ErrorCase{FileStep::Copy, lock_violation, true},
                    // A pending delete leaves a folder not yet empty; a rename onto a full folder never empties.
                    ErrorCase{FileStep::Remove, dir_not_empty, true}, ErrorCase{FileStep::Rename, dir_not_empty, false},
                    ErrorCase{FileStep::Copy, dir_not_empty, false},
                    // Not found, path not found, disk full, bad name, already exists.
                    ErrorCase{FileStep::Remove, 2, false}, ErrorCase{FileStep::Rename, 3, false},
                    ErrorCase{FileStep::Copy, 112, false}, ErrorCase{FileStep::Rename, 123, false},
                    ErrorCase{FileStep::Rename, 183, false}));

TEST(HeldFileWait, PausesGrowToHalfASecondAndStopAtTheBudgetExactly) {
    FakeClock clock;
    Told told;
    const platform::HoldNotice notice = told.notice();
    platform::HeldFileWait wait("C:\\held", notice, clock.clock());
    HeldOperation forever{clock, milliseconds::max(), sharing_violation};
    EXPECT_EQ(run(forever, wait, FileStep::Rename), sharing_violation);

    const std::vector<milliseconds> first{milliseconds(2),   milliseconds(4),   milliseconds(8),
                                          milliseconds(16),  milliseconds(32),  milliseconds(64),
                                          milliseconds(128), milliseconds(256), milliseconds(500)};
    ASSERT_GT(clock.pauses.size(), first.size());
    EXPECT_EQ(std::vector<milliseconds>(clock.pauses.begin(), clock.pauses.begin() + 9), first);
    for (const milliseconds pause : clock.pauses) {
        EXPECT_LE(pause, platform::longest_pause);
    }
    // The last pause is cut to what is left, and the step is tried once more after it.
    EXPECT_EQ(clock.waited(), platform::hold_budget);
    EXPECT_EQ(forever.tries, static_cast<int>(clock.pauses.size()) + 1);
    EXPECT_EQ(told.paths, std::vector<std::string>{"C:\\held"});  // once, however long
}

TEST(HeldFileWait, AShortHoldIsWaitedOutSilently) {
    FakeClock clock;
    Told told;
    const platform::HoldNotice notice = told.notice();
    platform::HeldFileWait wait("C:\\held", notice, clock.clock());
    HeldOperation scanned{clock, milliseconds(10), access_denied};
    EXPECT_EQ(run(scanned, wait, FileStep::Remove), 0u);
    EXPECT_EQ(clock.pauses, (std::vector<milliseconds>{milliseconds(2), milliseconds(4), milliseconds(8)}));
    EXPECT_TRUE(told.paths.empty());
}

TEST(HeldFileWait, TheNoticeComesOnceTheWaitPassesASecond) {
    for (const milliseconds held : {milliseconds(900), milliseconds(1'200), milliseconds(5'000)}) {
        FakeClock clock;
        Told told;
        const platform::HoldNotice notice = told.notice();
        platform::HeldFileWait wait("C:\\addons\\quarn_blender", notice, clock.clock());
        HeldOperation operation{clock, held, lock_violation};
        EXPECT_EQ(run(operation, wait, FileStep::Copy), 0u) << held.count();
        EXPECT_EQ(told.paths.size(), held >= platform::hold_notice_after ? 1u : 0u) << held.count();
        // No notice is asked for; an empty one is simply not called.
        const platform::HoldNotice nobody;
        platform::HeldFileWait silent("C:\\x", nobody, clock.clock());
        EXPECT_TRUE(silent.again(FileStep::Copy, lock_violation));
    }
}

TEST(HeldFileWait, OneBudgetCoversEveryStepOfAnOperation) {
    // A removal of a tree meets one held entry after another: the second gets only
    // what the first left of the budget, and the notice is not told twice.
    FakeClock clock;
    Told told;
    const platform::HoldNotice notice = told.notice();
    platform::HeldFileWait wait("C:\\tree", notice, clock.clock());
    HeldOperation first_file{clock, milliseconds(15'000), sharing_violation};
    EXPECT_EQ(run(first_file, wait, FileStep::Remove), 0u);
    HeldOperation second_file{clock, milliseconds::max(), dir_not_empty};
    EXPECT_EQ(run(second_file, wait, FileStep::Remove), dir_not_empty);
    EXPECT_EQ(clock.waited(), platform::hold_budget);
    EXPECT_EQ(told.paths.size(), 1u);

    // A new operation starts with a whole budget and the shortest pause.
    platform::HeldFileWait next("C:\\tree", notice, clock.clock());
    clock.pauses.clear();
    EXPECT_TRUE(next.again(FileStep::Remove, sharing_violation));
    EXPECT_EQ(clock.pauses, std::vector<milliseconds>{platform::first_pause});
}

TEST(HeldFileWait, AnotherErrorAfterWaitingEndsAtOnce) {
    FakeClock clock;
    Told told;
    const platform::HoldNotice notice = told.notice();
    platform::HeldFileWait wait("C:\\x", notice, clock.clock());
    EXPECT_TRUE(wait.again(FileStep::Rename, access_denied));
    EXPECT_FALSE(wait.again(FileStep::Rename, 3));  // path not found
    EXPECT_EQ(clock.pauses.size(), 1u);
}

}  // namespace
