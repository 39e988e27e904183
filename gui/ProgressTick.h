#pragma once
// What the progress dialog does on one tick of its timer, decided from the
// engine's progress record and the worker's state alone, so that it is
// tested without a window.
//
// The record is shared by every run of the process. When a run starts, it
// still holds the previous run's counts (zeros before the first run) and
// perhaps a cancel confirmed after that run had ended. The record's run
// counter tells the runs apart: it was noted before the worker started, and
// until it changes, a tick shows nothing. The dialog ends when the worker
// has finished, and only then: the counts may meet long before (the run has
// more to do after its last read), and a cancel takes effect only when the
// engine stops; the caller then joins a thread that has already ended.
#include <cstdint>

struct DivideProgress;

// The bar's settings and the dialog's end, as one tick decided them.
struct TickDecision {
    bool showCounts = false;  // whether range and position below are the run's
    bool wideRange = false;   // range exceeds 32,767: it needs the 32-bit range message
    std::int32_t range = 0;   // the bar's upper end (its lower end is 0)
    std::int32_t position = 0;
    bool end = false;          // the worker has finished: the dialog ends
    bool raiseCancel = false;  // the cancel flag is to be raised (again): see NoteCancelConfirmed
};

class ProgressTick {
public:
    // Watches the run started after runsCounted held runsCountedAtStart.
    explicit ProgressTick(std::uint64_t runsCountedAtStart) : runsCountedAtStart_(runsCountedAtStart) {}

    // Reads progress (the run counter first, so that counts read after it
    // changed are the new run's) and decides one tick: the bar shows whole
    // megabytes, scaled down by halves only if the total exceeds a signed
    // 32-bit range; the dialog ends when workerFinished. Never throws.
    TickDecision Decide(const DivideProgress& progress, bool workerFinished) const;

    // The user confirmed a cancel (and the caller raised the flag). The
    // engine clears the flag as its run begins, so a cancel confirmed before
    // that would be lost: every tick that shows the run's counts (the flag
    // has been cleared by then) asks for the flag to be raised again.
    void NoteCancelConfirmed() { cancelConfirmed_ = true; }
    bool CancelConfirmed() const { return cancelConfirmed_; }

private:
    std::uint64_t runsCountedAtStart_;
    bool cancelConfirmed_ = false;
};
