/*
 * Exercises UiQueue, which hands tasks to a UI thread. push answers wake when the caller must send
 * a wake message, queued when a wake is already pending, and refused after close. take_all hands
 * over every waiting task and ends the pending wake. wake_lost makes the next push ask for a wake
 * again.
 */
#include "platform/win32/ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zelk::win32 {
namespace {

// take_all is called before any task runs, so a task pushed by a running task waits for the next
// call.
void run_all(UiQueue& queue) {
    for (auto& task : queue.take_all()) {
        task();
    }
}

TEST(UiQueue, OneWakeCarriesEveryTaskQueuedBeforeItInOrder) {
    UiQueue queue;
    std::string ran;
    // Only a push into a queue with no wake pending asks for one; b and c ride on the same wake.
    EXPECT_EQ(queue.push([&] { ran += 'a'; }), UiQueue::Push::wake);
    EXPECT_EQ(queue.push([&] { ran += 'b'; }), UiQueue::Push::queued);
    EXPECT_EQ(queue.push([&] { ran += 'c'; }), UiQueue::Push::queued);
    run_all(queue);
    EXPECT_EQ(ran, "abc");
    // The wake was used: the next task needs a new one.
    EXPECT_EQ(queue.push([&] { ran += 'd'; }), UiQueue::Push::wake);
    run_all(queue);
    EXPECT_EQ(ran, "abcd");
}

TEST(UiQueue, AWakeWithNothingQueuedRunsNothing) {
    // What a wake message posted by another program finds.
    UiQueue queue;
    EXPECT_TRUE(queue.take_all().empty());
    std::string ran;
    queue.push([&] { ran += 'a'; });
    run_all(queue);
    EXPECT_TRUE(queue.take_all().empty());
    EXPECT_EQ(ran, "a");
}

TEST(UiQueue, ALostWakeIsAskedForAgainAndKeepsTheTasks) {
    UiQueue queue;
    std::string ran;
    ASSERT_EQ(queue.push([&] { ran += 'a'; }), UiQueue::Push::wake);
    // Reports that the wake never arrived, so the next push asks again while a stays queued.
    queue.wake_lost();
    EXPECT_EQ(queue.push([&] { ran += 'b'; }), UiQueue::Push::wake);
    run_all(queue);
    EXPECT_EQ(ran, "ab");
}

TEST(UiQueue, ATaskQueuedByARunningTaskGetsAWakeOfItsOwn) {
    UiQueue queue;
    std::string ran;
    // Starts as refused so the check below proves the inner push set it.
    UiQueue::Push inner = UiQueue::Push::refused;
    queue.push([&] {
        ran += 'a';
        // take_all has already emptied the queue and ended the wake, so this push must ask for a
        // new wake.
        inner = queue.push([&] { ran += 'b'; });
    });
    run_all(queue);
    EXPECT_EQ(inner, UiQueue::Push::wake);
    run_all(queue);
    EXPECT_EQ(ran, "ab");
}

TEST(UiQueue, AClosedQueueRefusesAndDropsWhatWaited) {
    UiQueue queue;
    std::string ran;
    queue.push([&] { ran += 'a'; });
    queue.close();
    EXPECT_EQ(queue.push([&] { ran += 'b'; }), UiQueue::Push::refused);
    run_all(queue);
    // close dropped a, and b was refused.
    EXPECT_EQ(ran, "");
}

TEST(UiQueue, TasksFromManyThreadsAllRunOnceEach) {
    UiQueue queue;
    constexpr std::size_t THREADS = 4;
    constexpr std::size_t EACH = 500;
    std::vector<int> counts(THREADS * EACH, 0);
    std::vector<std::thread> threads;
    // Counts the pushes, across all threads, that were told to send a wake.
    std::atomic<int> wakes{0};
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < EACH; ++i) {
                // Each task increments its own slot, so a count of 0 or 2 shows a lost or repeated
                // task.
                if (queue.push([&counts, n = t * EACH + i] { ++counts[n]; }) ==
                    UiQueue::Push::wake) {
                    ++wakes;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Nothing was taken while the threads pushed, so all 2000 tasks run in this one batch.
    run_all(queue);
    // Tasks queued while a wake is on its way share it.
    EXPECT_EQ(wakes.load(), 1);
    for (const int count : counts) {
        EXPECT_EQ(count, 1);
    }
}

}  // namespace
}  // namespace zelk::win32
