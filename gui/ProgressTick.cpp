/*
 * Turns the engine's byte counts and the worker's state into one tick's decision. Until the run
 * counter moves, only the end flag is filled in. After that, bytes become whole megabytes, and
 * total and position share one scale.
 */
#include "gui/ProgressTick.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/DivideProgress.h"

namespace {
constexpr int kMegabyteShift = 20;
constexpr std::uint64_t kLargestRange = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kLargest16BitRange = std::numeric_limits<std::int16_t>::max();
}  // namespace

TickDecision ProgressTick::Decide(const DivideProgress& progress, bool workerFinished) const {
    TickDecision decision;
    // Set before the early return, so a worker that finishes without its run being counted still
    // ends the dialog.
    decision.end = workerFinished;
    if (progress.runsCounted.load() == runsCountedAtStart_) return decision;

    const std::uint64_t totalMB = progress.bytesTotal.load() >> kMegabyteShift;
    const std::uint64_t processedMB = progress.bytesProcessed.load() >> kMegabyteShift;
    // Beyond 2^31 MB (no file system holds that much today) the bar counts
    // in larger units rather than fail.
    int scale = 0;
    while ((totalMB >> scale) > kLargestRange) ++scale;
    decision.showCounts = true;
    decision.raiseCancel = cancelConfirmed_;
    decision.range = static_cast<std::int32_t>(totalMB >> scale);
    // Capped separately, because the loop fits only the total to the range.
    decision.position = static_cast<std::int32_t>(std::min(processedMB >> scale, kLargestRange));
    decision.wideRange = static_cast<std::uint64_t>(decision.range) > kLargest16BitRange;
    return decision;
}
