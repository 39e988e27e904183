/*
 * Adds the bytes handled to the shared g_divideProgress and prints dots as that count passes a
 * moving threshold.
 */
#include "engine/RunProgress.h"

#include <iostream>

#include "engine/DivideProgress.h"

namespace {
constexpr int kProgressDots = 50;
}  // namespace

RunProgress::RunProgress(std::uint64_t total) : step_(total / kProgressDots) {
    DivideProgress& progress = g_divideProgress;
    progress.bytesTotal = total;
    progress.bytesProcessed = 0;
    ++progress.runsCounted;
}

void RunProgress::Count(std::uint64_t count) {
    // The threshold starts at 0, so the first call that finds bytes counted prints a dot.
    if (g_divideProgress.bytesProcessed.fetch_add(count) + count > threshold_) {
        threshold_ += step_;
        ++dots_;
        std::wcout << L'.' << std::flush;
    }
}

void RunProgress::CountQuietly(std::uint64_t count) { g_divideProgress.bytesProcessed += count; }

void RunProgress::SetTotal(std::uint64_t total) {
    g_divideProgress.bytesTotal = total;
    step_ = total / kProgressDots;
    // Keeps the dots already printed: after 10 dots, a new total of 2000 gives steps of 40 and a
    // threshold of 400.
    threshold_ = dots_ * step_;
}

void RunProgress::EndLine() {
    if (lineEnded_) return;
    lineEnded_ = true;
    std::wcout << std::endl;
}
