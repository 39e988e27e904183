#include "base/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

TEST(WorkerPool, RunsEveryBodyOnceRoundAfterRound) {
    WorkerPool& pool = WorkerPool::Shared();
    EXPECT_GE(pool.Threads(), 1u);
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
                                                  if (k % 8 == 3) throw std::runtime_error("body failed");
                                              }),
                 std::runtime_error);
    EXPECT_EQ(ran, 64);
    int after = 0;
    WorkerPool::Shared().ForEach(1, [&](std::size_t) { ++after; });  // still usable
    EXPECT_EQ(after, 1);
}
