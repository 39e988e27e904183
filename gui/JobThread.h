#pragma once
// The worker thread of one run: DivideJob::RunJob on a thread of its own,
// while the UI thread shows the progress. Besides the thread it keeps what
// the progress dialog needs to tell this run from the previous one: the
// progress record's run counter as it was before the thread started, and
// whether the thread's work is done.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class DivideJob;

class JobThread {
public:
    // Makes a thread that runs body; throws what thread creation throws.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Notes g_divideProgress.runsCounted, then starts job.RunJob() on a new
    // thread made by startThread (by default a plain std::thread). When no
    // thread can be made, sets job.m_resultCode to GeneralError and the
    // run counts as finished without having started. Never throws.
    explicit JobThread(DivideJob& job, const ThreadStarter& startThread = StartPlainThread);

    // Joins the worker if that has not been done yet.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Whether the worker thread exists (it could be created).
    bool Started() const { return started_; }

    // Whether RunJob has returned, or never started; safe from any thread.
    bool Finished() const { return finished_.load(); }

    // g_divideProgress.runsCounted as it was before the worker started.
    std::uint64_t RunsCountedAtStart() const { return runsCountedAtStart_; }

    // Waits until the worker has ended; after that the job's m_resultCode
    // is its result. Returns at once when there is no thread to wait for.
    void Join();

private:
    static std::thread StartPlainThread(std::function<void()> body);

    std::atomic<bool> finished_{false};
    std::uint64_t runsCountedAtStart_;
    bool started_ = false;
    std::thread thread_;
};
