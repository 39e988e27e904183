#pragma once
// How a run of either program shows its progress: the counts in
// g_divideProgress, for the dialog program's timer, and a dot on std::wcout
// per fiftieth of the total, at most one per chunk, for the console.
#include <cstdint>

class RunProgress {
public:
    // Publishes total as the current run's size and its processed count as
    // 0, then counts the run (DivideProgress::runsCounted).
    explicit RunProgress(std::uint64_t total);
    // Adds count bytes; prints a dot when the count passes the next
    // fiftieth, at most one per call. Throws only what writing to std::wcout
    // throws.
    void Count(std::uint64_t count);

private:
    std::uint64_t step_;
    std::uint64_t threshold_ = 0;
};
