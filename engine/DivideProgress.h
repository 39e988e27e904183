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
};

extern DivideProgress g_divideProgress;
