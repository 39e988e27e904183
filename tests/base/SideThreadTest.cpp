#include "base/SideThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

// The owner goes on while the task runs, and Wait hands back what it threw,
// once: the thread takes the next task after a failure.
TEST(SideThread, RunsBesideItsOwnerAndHandsBackFailures) {
    SideThread side;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    const std::thread::id owner = std::this_thread::get_id();
    std::thread::id ranOn;
    side.Start([&] {
        ranOn = std::this_thread::get_id();
        while (!release) std::this_thread::yield();
        ++ran;
    });
    release = true;  // the task would never end were Start to run it here
    side.Wait();
    EXPECT_EQ(ran, 1);
    EXPECT_NE(ranOn, owner);
    side.Wait();  // nothing started: returns at once

    side.Start([] { throw std::runtime_error("task failed"); });
    EXPECT_THROW(side.Wait(), std::runtime_error);
    for (int k = 0; k < 1000; ++k) {
        side.Start([&] { ++ran; });
        side.Wait();
    }
    EXPECT_EQ(ran, 1001);
}

// Its end waits for a task still running, so what the task touches may go
// right after it.
TEST(SideThread, EndsOnlyOnceItsTaskHas) {
    std::atomic<int> done{0};
    {
        SideThread side;
        side.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++done;
        });
    }
    EXPECT_EQ(done, 1);
    {
        SideThread side;
        side.Start([] { throw std::runtime_error("never waited for"); });
    }
}
