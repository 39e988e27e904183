#pragma once
// The process-wide progress and cancel record of the running divide job.
// The engine writes the counts and clears the flag; a front end may read the
// counts and raise the flag from another thread. No lock: each value is
// atomic on its own and no ordering between them is promised.
#include <atomic>
#include <cstdint>

struct DivideProgress {
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::uint64_t> bytesProcessed{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    // Counts the runs that have published their counts: raised right after
    // a run sets bytesTotal and resets bytesProcessed (cancelRequested was
    // cleared before that). A reader that noted it before starting a run
    // knows the counts, and any cancel seen, belong to that run once it has
    // changed; until then they are the previous run's.
    std::atomic<std::uint64_t> runsCounted{0};
};

extern DivideProgress g_divideProgress;
