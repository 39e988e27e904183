/*
 * Checks that the shared pool runs the body once for each index, passes a body's exception on to
 * the caller and keeps to a thread limit. The tests all use the one WorkerPool::Shared() object,
 * so each round also shows that the previous one left it usable. Bodies may overlap, so they
 * record into atomics or under a mutex, and the results are read once ForEach has returned.
 */
#include "base/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(WorkerPool, RunsEveryBodyOnceRoundAfterRound) {
    WorkerPool& pool = WorkerPool::Shared();
    EXPECT_GE(pool.Threads(), 1u);
    // For count 0 the vector is empty, so a single call of the body would index out of range.
    for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        pool.ForEach(count, [&](std::size_t k) { ++runs[k]; });
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k], 1) << "body " << k << " of " << count;
    }
}

TEST(WorkerPool, ThrowsTheFirstFailureAfterEveryBodyRan) {
    std::atomic<int> ran{0};
    EXPECT_THROW(WorkerPool::Shared().ForEach(64,
                                              [&](std::size_t k) {
                                                  ++ran;
                                                  // Throws for k = 3, 11, ... 59, eight of the 64; ran
                                                  // is raised first, so it counts these too.
                                                  if (k % 8 == 3) throw std::runtime_error("body failed");
                                              }),
                 std::runtime_error);
    EXPECT_EQ(ran, 64);
    int after = 0;
    WorkerPool::Shared().ForEach(1, [&](std::size_t) { ++after; });  // still usable
    EXPECT_EQ(after, 1);
}

// A run that keeps pace with fewer threads than the pool has is limited to
// them, round after round, whatever the limits before.
TEST(WorkerPool, RunsOnNoMoreThreadsThanAsked) {
    WorkerPool& pool = WorkerPool::Shared();
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SIZE_MAX, std::size_t{2}}) {
        std::atomic<std::size_t> running{0}, most{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::vector<std::atomic<int>> runs(200);
        pool.ForEach(
            runs.size(),
            [&](std::size_t k) {
                const std::size_t now = ++running;
                // Raises most to now: a failed exchange reloads seen, and the loop ends once
                // another thread has stored a value at least as high.
                for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Keeps bodies overlapping, so that threads beyond the limit would show in most.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[k];
                --running;
            },
            limit);
        for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k], 1) << "body " << k << ", limit " << limit;
        EXPECT_LE(most, std::min(limit, pool.Threads())) << "limit " << limit;
        // Stricter than the peak: different threads taking turns would pass that check but not
        // this one.
        EXPECT_LE(threads.size(), std::min(limit, pool.Threads())) << "limit " << limit;
        // With one thread allowed, the caller itself must run all 200 bodies.
        if (limit == 1) {
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}
