// The program's end once its window has closed: at once, whatever a worker is doing.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/test_scratch.h"

namespace {

// A worker ended part-way may hold the loader's lock; ExitProcess would wait for it
// forever before running the DLLs' detach code (the test then runs into its time limit).
TEST(EndProcess, EndsWhileAnotherThreadHoldsTheLoadersLock) {
    const auto run = platform::run_hidden(test_scratch::helper_program("quarn_test_ending"), {});
    ASSERT_TRUE(run.started) << run.error.description;
    EXPECT_EQ(run.exit_code, 7u);
}

}  // namespace
