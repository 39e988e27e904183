// A run on its worker thread, watched from this thread exactly as the
// progress dialog's timer watches it: through the engine's shared progress
// record, the run counter noted at the start and the worker's finished flag.
// These cases also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/DivideProgress.h"
#include "engine/ResultCode.h"
#include "gui/DivideJob.h"
#include "gui/JobThread.h"
#include "gui/ProgressTick.h"
#include "tests/support/FaultyIO.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJobs.h"

namespace {
constexpr std::uint64_t kMiB = 1048576;

// Ticks as the progress dialog does (without its 100 ms pause) until a tick
// ends the dialog, raising the cancel flag when a tick asks for it; onTick
// sees every tick. cancelConfirmed: the user confirmed a cancel before the
// first tick. Returns every tick's decision.
// A watch that is still going after two minutes is a dialog that would
// never close: it is reported and given up.
std::vector<TickDecision> WatchUntilEnd(const JobThread& worker,
                                        const std::function<void(const TickDecision&)>& onTick = nullptr,
                                        bool cancelConfirmed = false) {
    ProgressTick tick(worker.RunsCountedAtStart());
    if (cancelConfirmed) tick.NoteCancelConfirmed();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<TickDecision> ticks;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ticks.push_back(tick.Decide(g_divideProgress, worker.Finished()));
        if (ticks.back().raiseCancel) g_divideProgress.cancelRequested = true;
        if (onTick) onTick(ticks.back());
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "no tick ended the dialog; the worker " << (worker.Finished() ? "has" : "has not")
                          << " finished";
            break;
        }
    } while (!ticks.back().end);
    return ticks;
}

// Holds a worker back until Release, so that a test sees the record as the
// run finds it.
class HeldStart {
public:
    JobThread::ThreadStarter Starter() {
        return [released = go_.get_future().share()](std::function<void()> body) {
            return std::thread([released, body] {
                released.wait();
                body();
            });
        };
    }
    void Release() { go_.set_value(); }

private:
    std::promise<void> go_;
};
}  // namespace

TEST(JobThread, RunsTheJobWhileTheRecordIsReadAndEndsWithTheRunsCountsShown) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 8 * kMiB + 3), 1, folder / L"out", true);
    JobThread worker(job);
    EXPECT_TRUE(worker.Started());
    const std::vector<TickDecision> ticks = WatchUntilEnd(worker);
    worker.Join();
    EXPECT_EQ(job.m_resultCode, Success);
    EXPECT_TRUE(worker.Finished());

    std::int32_t lastPosition = 0;
    for (const TickDecision& tick : ticks) {
        if (!tick.showCounts) continue;
        EXPECT_EQ(tick.range, 8);
        EXPECT_FALSE(tick.wideRange);
        EXPECT_GE(tick.position, lastPosition) << "the bar went back";
        lastPosition = tick.position;
    }
    EXPECT_TRUE(ticks.back().showCounts) << "the run's counts were never shown";
    EXPECT_TRUE(ticks.back().end);
    for (const wchar_t* name : {L"disk.iso_1", L"disk.iso_9", L"disk.bat", L"disk.md5"}) {
        EXPECT_TRUE(Exists(folder / (L"out/" + std::wstring(name)))) << name;
    }
}

TEST(JobThread, ACancelRaisedWhileTheRunIsCountedEndsItCanceled) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 1024 * kMiB, true), 64, folder / L"out", true);
    JobThread worker(job);
    const std::vector<TickDecision> ticks = WatchUntilEnd(worker, [](const TickDecision& tick) {
        if (tick.showCounts && tick.position >= 1) g_divideProgress.cancelRequested = true;  // the user said Yes
    });
    // The dialog ends once the engine has stopped for the cancel.
    EXPECT_TRUE(worker.Finished());
    worker.Join();
    EXPECT_EQ(job.m_resultCode, Canceled);
    EXPECT_TRUE(Exists(folder / L"out/disk.iso_1"));
    EXPECT_FALSE(Exists(folder / L"out/disk.iso_16")) << "the run went on to its end";
}

TEST(JobThread, ARunAfterACanceledOneIsNotEndedByItsLeftovers) {
    // What a canceled run leaves when its cancel was confirmed after it had
    // ended: counts that agree and a raised flag.
    g_divideProgress.bytesTotal = 5 * kMiB;
    g_divideProgress.bytesProcessed = 5 * kMiB;
    g_divideProgress.cancelRequested = true;

    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 4 * kMiB), 1, folder / L"out", true);
    HeldStart start;
    JobThread worker(job, start.Starter());
    const TickDecision beforeTheRun = ProgressTick(worker.RunsCountedAtStart()).Decide(g_divideProgress, worker.Finished());
    EXPECT_FALSE(beforeTheRun.showCounts);
    EXPECT_FALSE(beforeTheRun.end) << "ended by the previous run's record";
    start.Release();

    const std::vector<TickDecision> ticks = WatchUntilEnd(worker);
    worker.Join();
    EXPECT_TRUE(ticks.back().end);
    EXPECT_EQ(job.m_resultCode, Success);
    EXPECT_TRUE(Exists(folder / L"out/disk.iso_4"));
}

// The engine clears the cancel flag as its run begins: a cancel confirmed
// before that is raised again once the run counts, and the run stops.
TEST(JobThread, ACancelConfirmedBeforeTheRunBeganIsNotLost) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 1024 * kMiB, true), 64, folder / L"out", true);
    HeldStart start;
    JobThread worker(job, start.Starter());
    g_divideProgress.cancelRequested = true;  // the user said Yes
    start.Release();
    WatchUntilEnd(worker, nullptr, true);
    worker.Join();
    EXPECT_EQ(job.m_resultCode, Canceled);
    EXPECT_FALSE(Exists(folder / L"out/disk.iso_16")) << "the run went on to its end";
}

TEST(JobThread, AFailureAfterCountingEndsTheWatchOnceTheWorkerHasFinished) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 1024 * kMiB, true), 16, folder / L"out", true);
    ASSERT_TRUE(job.CheckJob());  // creates the output folder
    JobThread worker(job);
    bool blocked = false;
    const std::vector<TickDecision> ticks = WatchUntilEnd(worker, [&](const TickDecision& tick) {
        // Once the run has checked its outputs and started counting, another
        // program takes the name of a later piece.
        if (tick.showCounts && !blocked) blocked = !!std::ofstream(ToNativePath(folder / L"out/disk.iso_17"));
    });
    worker.Join();
    EXPECT_TRUE(blocked);
    EXPECT_EQ(job.m_resultCode, OutputExists);
    EXPECT_TRUE(ticks.back().end);
    EXPECT_TRUE(ticks.back().showCounts);
    EXPECT_LT(ticks.back().position, ticks.back().range) << "the run did not stop early";
    EXPECT_FALSE(Exists(folder / L"out/disk.iso_18"));
}

TEST(JobThread, AThreadThatCannotBeMadeIsAGeneralErrorAndNoRun) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 2 * kMiB), 1, folder / L"out", true);
    job.m_resultCode = Success;  // as the pre-check leaves it
    JobThread worker(job, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(worker.Started());
    EXPECT_TRUE(worker.Finished());
    worker.Join();
    EXPECT_EQ(job.m_resultCode, GeneralError);
    EXPECT_FALSE(Exists(folder / L"out"));
    EXPECT_TRUE(ProgressTick(worker.RunsCountedAtStart()).Decide(g_divideProgress, worker.Finished()).end);
}

// After its last read the run still writes: the rest of its pieces, its
// recovery files, its sums and checksum files. Here it is held at the first
// file it opens after the last read, as a slow disk would hold it: the watch
// goes on meanwhile, a cancel raised then (the user said Yes) is honoured,
// and the watch ends only once the worker has finished, so the join that
// follows never waits.
TEST(JobThread, TheWatchGoesOnWhileTheRunWritesAfterItsLastReadAndACancelThenIsHonoured) {
    TempFolder folder;
    constexpr std::uint64_t kInput = 8 * kMiB;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", kInput), 2, folder / L"out", true);
    job.m_recoveryCount = 2;
    const std::uint64_t runsBefore = g_divideProgress.runsCounted;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    FaultyFiles files;
    files.faults.beforeCreate = [&](std::int32_t, const std::wstring&) {
        const bool allRead = g_divideProgress.runsCounted != runsBefore && g_divideProgress.bytesProcessed >= kInput;
        if (allRead && !held.exchange(true)) released.wait();
    };
    job.m_files = &files;

    JobThread worker(job);
    int heldTicks = 0;
    bool releasedThen = false;
    const std::vector<TickDecision> ticks = WatchUntilEnd(worker, [&](const TickDecision&) {
        if (!held || releasedThen || ++heldTicks < 50) return;
        EXPECT_FALSE(worker.Finished());
        g_divideProgress.cancelRequested = true;
        releasedThen = true;
        release.set_value();
    });
    if (!releasedThen) release.set_value();  // the watch ended under the hold: let the worker go
    EXPECT_TRUE(releasedThen) << "the watch ended while the run was held after its last read";
    EXPECT_TRUE(worker.Finished()) << "the watch ended before the worker";
    worker.Join();

    std::vector<std::wstring> recoveryFiles;
    for (const auto& entry : std::filesystem::directory_iterator(ToNativePath(folder / L"out"))) {
        if (entry.path().extension() == ".par2") recoveryFiles.push_back(FromNativePath(entry.path()));
    }
    // An engine that counts the recovery files in its progress honours a
    // cancel while it writes them; one that does not writes them whole.
    if (g_divideProgress.bytesTotal > kInput) {
        EXPECT_EQ(job.m_resultCode, Canceled);
        EXPECT_TRUE(recoveryFiles.empty()) << "a canceled run published recovery files";
    } else if (job.m_resultCode == Success) {
        EXPECT_EQ(recoveryFiles.size(), 3u) << "the index and two volumes";
    } else {
        EXPECT_EQ(job.m_resultCode, Canceled);
        EXPECT_TRUE(recoveryFiles.empty()) << "a canceled run published recovery files";
    }
    EXPECT_EQ(job.m_resultCode == Success, Exists(folder / L"out/disk.md5")) << "result " << job.m_resultCode;
}
