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
    // fiftieth, at most one per call (so Count(0) prints what other threads
    // counted). Throws only what writing to std::wcout throws.
    void Count(std::uint64_t count);
    // Adds count bytes from a thread that must not print; the dots follow
    // at the next Count.
    static void CountQuietly(std::uint64_t count);
    // Publishes total as the run's size once the work left is better known
    // (it may grow or shrink); the dots to come are spread over it.
    void SetTotal(std::uint64_t total);
    // Ends the line of dots (once), before a message follows them.
    void EndLine();

private:
    std::uint64_t step_;
    std::uint64_t threshold_ = 0;
    std::uint64_t dots_ = 0;
    bool lineEnded_ = false;
};
