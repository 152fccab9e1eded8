#include "worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace zelk {
namespace {

// Only a worker that hangs or never ran takes this long.
constexpr std::chrono::seconds HANG{60};

// The app starts a worker while the last one is still ending (a pick's upload run, then the next
// pick): every one of them must run, once, and be waited for with what it held.
TEST(Worker, EveryWorkerRunsOnceAndIsWaitedForWhileOthersEnd) {
    constexpr int ROUNDS = 1000;
    std::atomic<int> runs = 0;
    auto held = std::make_shared<int>(0);
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(start_worker([&runs, held] { ++runs; }));
        }
        ASSERT_TRUE(wait_for_workers(HANG)) << "round " << round << ": a worker did not end";
        ASSERT_EQ(runs.load(), 2 * (round + 1)) << "round " << round;
        // What the bodies captured is gone by the time the wait returns.
        ASSERT_EQ(held.use_count(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace zelk
