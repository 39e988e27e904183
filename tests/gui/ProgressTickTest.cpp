// The progress dialog's tick: what it shows and when it ends the dialog,
// for every state the engine's progress record can be in.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "engine/DivideProgress.h"
#include "gui/ProgressTick.h"

namespace {
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kRunsBefore = 7;

// One state of the record as a tick finds it.
struct RecordState {
    bool counted;  // whether the run being watched has published its counts
    std::uint64_t total, processed;
    bool cancel, workerFinished;
};

std::ostream& operator<<(std::ostream& out, const RecordState& s) {
    return out << (s.counted ? "counted" : "not yet counted") << ", total " << s.total << ", processed " << s.processed
               << (s.cancel ? ", cancel set" : "") << (s.workerFinished ? ", worker finished" : "");
}

TickDecision Tick(const RecordState& state) {
    DivideProgress progress;
    progress.runsCounted = kRunsBefore + (state.counted ? 1 : 0);
    progress.bytesTotal = state.total;
    progress.bytesProcessed = state.processed;
    progress.cancelRequested = state.cancel;
    return ProgressTick(kRunsBefore).Decide(progress, state.workerFinished);
}
}  // namespace

TEST(ProgressTick, TheRecordOfTheRunBeforeIsNeitherShownNorTakenForAnEnd) {
    // Left over from a fresh process (zeros), a finished run, or a run whose
    // cancel was confirmed after it had ended.
    const RecordState cases[] = {
        {false, 0, 0, false, false},
        {false, 5 * kMiB, 5 * kMiB, false, false},
        {false, 5 * kMiB, 2 * kMiB, true, false},
        {false, 5 * kMiB, 5 * kMiB, true, false},
    };
    for (const RecordState& state : cases) {
        const TickDecision tick = Tick(state);
        EXPECT_FALSE(tick.showCounts) << state;
        EXPECT_FALSE(tick.end) << state;
    }
}

// Counts that meet are no end: the run writes its last bytes, its recovery
// files and its checksum file after its last read, and a cancel takes effect
// when the engine has stopped. The caller joins the worker once the dialog
// has ended, which must then not wait.
TEST(ProgressTick, EndsWhenTheWorkerHasFinishedAndOnlyThen) {
    const struct {
        RecordState state;
        bool end;
    } cases[] = {
        {{true, 3 * kMiB / 2, 0, false, false}, false},
        {{true, 3 * kMiB / 2, kMiB, false, false}, false},  // the same whole megabytes
        {{true, 3 * kMiB / 2, 3 * kMiB / 2, false, false}, false},
        {{true, 5 * kMiB, 2 * kMiB, true, false}, false},  // canceled, the engine not yet stopped
        {{true, 5 * kMiB, 5 * kMiB, true, false}, false},
        {{true, 5 * kMiB, 5 * kMiB, false, true}, true},
        {{true, 5 * kMiB, 2 * kMiB, false, true}, true},  // failed after counting: never a stalled bar
        {{true, 5 * kMiB, 2 * kMiB, true, true}, true},
        {{false, 0, 0, false, true}, true},  // failed before counting
        {{false, 5 * kMiB, 2 * kMiB, true, true}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Tick(c.state).end, c.end) << c.state;
}

// The engine clears the flag as its run begins; once the run counts, a
// confirmed cancel is raised again on every tick, and never before.
TEST(ProgressTick, RaisesAConfirmedCancelAgainOnceTheRunCounts) {
    const RecordState notCounted{false, 5 * kMiB, 5 * kMiB, false, false};
    const RecordState counted{true, 5 * kMiB, 2 * kMiB, false, false};
    for (const RecordState& state : {notCounted, counted}) {
        DivideProgress progress;
        progress.runsCounted = kRunsBefore + (state.counted ? 1 : 0);
        ProgressTick tick(kRunsBefore);
        EXPECT_FALSE(tick.Decide(progress, false).raiseCancel) << state;
        EXPECT_FALSE(tick.CancelConfirmed());
        tick.NoteCancelConfirmed();
        EXPECT_TRUE(tick.CancelConfirmed());
        EXPECT_EQ(tick.Decide(progress, false).raiseCancel, state.counted) << state;
        EXPECT_EQ(tick.Decide(progress, true).raiseCancel, state.counted) << state;
    }
}

TEST(ProgressTick, ShowsWholeMegabytesOnARangeThatFitsTheTotal) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int32_t kMaxRange = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::uint64_t total, processed;
        bool wideRange;
        std::int32_t range, position;
    } cases[] = {
        {3 * kMiB / 2, kMiB / 2, false, 1, 0},
        {10 * kMiB + 5, 4 * kMiB + kMiB / 2, false, 10, 4},
        {32767 * kMiB, 32766 * kMiB, false, 32767, 32766},  // the largest 16-bit range
        {32767 * kMiB + kMiB - 1, 0, false, 32767, 0},
        {32768 * kMiB, 32767 * kMiB, true, 32768, 32767},  // too large for it
        {40960 * kMiB, 1 * kMiB, true, 40960, 1},
        {65536 * kMiB, 65535 * kMiB, true, 65536, 65535},
        {(1ull << 31) * kMiB - 1, 3 * kMiB, true, kMaxRange, 3},
        // Beyond a 32-bit range the bar counts in units of 2, 4, ... MB.
        {(1ull << 31) * kMiB, (1ull << 30) * kMiB, true, 1 << 30, 1 << 29},
        {kMax, kMax / 2, true, kMaxRange, kMaxRange / 2},
        // A file that grew while it was read: more processed than planned.
        {2 * kMiB, 3 * kMiB, false, 2, 3},
        {2 * kMiB, kMax, false, 2, kMaxRange},
    };
    for (const auto& c : cases) {
        const RecordState state{true, c.total, c.processed, false, false};
        const TickDecision tick = Tick(state);
        EXPECT_TRUE(tick.showCounts) << state;
        EXPECT_EQ(tick.wideRange, c.wideRange) << state;
        EXPECT_EQ(tick.range, c.range) << state;
        EXPECT_EQ(tick.position, c.position) << state;
    }
}
