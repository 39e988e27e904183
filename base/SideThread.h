#pragma once
// A thread of its own that runs one task at a time beside its owner's: Start
// hands a task over and returns at once, Wait returns once it has run and
// throws again what it threw. A task is started only after the previous one
// was waited for. Destruction waits for a task still running (dropping what
// it threw) and ends the thread, so an owner that declares it after what its
// tasks touch never frees memory under one.
//
// Unlike base/WorkerPool.h, whose ForEach the caller waits for, this lets
// the owner go on with work of its own while the task runs: a stage of a
// pipeline that must not stop its thread.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class SideThread {
public:
    SideThread() : thread_([this] { Serve(); }) {}
    ~SideThread() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return !pending_; });
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    void Start(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = std::move(task);
            pending_ = true;
        }
        wake_.notify_one();
    }

    // Returns at once when no task was started since the last Wait.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !pending_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (pending_ && task_); });
            if (stop_) return;
            const std::function<void()> task = std::move(task_);
            task_ = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            pending_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> task_;
    bool pending_ = false;  // started and not yet run to its end
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: it starts once the members above are made
};
