#pragma once
// Work spread over the processor's cores. WorkerPool::Shared().ForEach(n,
// body) runs body(k) for every k < n on the pool's threads and the caller's,
// and returns when all are done; the first exception a body throws is
// thrown again in the caller (the other bodies still run). The threads are
// made at the first call, one fewer than the cores this process may run on
// (its affinity, so `taskset -c 4,5` gives a pool of one), and live until
// the process ends.
//
// One ForEach runs at a time: a second caller waits for the first to end.
// A body must not call ForEach itself. ForEach may be limited to a number
// of threads, for work that keeps pace with the rest of a run without
// every core: each thread more costs the run's other threads their share
// of a machine whose cores are busy (or, in a virtual machine, shared).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#ifdef __linux__
#include <sched.h>
#endif

class WorkerPool {
public:
    static WorkerPool& Shared() {
        static WorkerPool* pool = new WorkerPool(UsableCores());  // never destroyed: threads outlive main
        return *pool;
    }

    // The threads ForEach runs bodies on, the caller's included.
    std::size_t Threads() const { return workers_.size() + 1; }

    // Runs body on at most threads threads, the caller's included.
    void ForEach(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t threads = SIZE_MAX) {
        if (count == 0) return;
        std::lock_guard<std::mutex> one(caller_);
        const std::size_t helpers = std::min({workers_.size(), count - 1, threads == 0 ? 0 : threads - 1});
        if (helpers == 0) {
            for (std::size_t k = 0; k < count; ++k) body(k);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            count_ = count;
            next_ = 0;
            seats_ = helpers;
            failure_ = nullptr;
            ++round_;
        }
        if (helpers == workers_.size()) {
            wake_.notify_all();
        } else {
            for (std::size_t k = 0; k < helpers; ++k) wake_.notify_one();
        }
        Work();
        std::unique_lock<std::mutex> lock(mutex_);
        // Every body has been taken; those still running are the seated.
        seats_ = 0;
        done_.wait(lock, [&] { return busy_ == 0; });
        body_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
    }

    // The cores this process may run on.
    static std::size_t UsableCores() {
#ifdef __linux__
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }

private:
    explicit WorkerPool(std::size_t threads) {
        for (std::size_t k = 1; k < threads; ++k) workers_.emplace_back([this] { Serve(); });
        for (std::thread& worker : workers_) worker.detach();
    }

    // A worker takes part in a round while it has seats left; one woken
    // late, after the caller has seen every body taken, finds none.
    void Serve() {
        std::size_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return round_ != seen; });
            seen = round_;
            if (seats_ == 0) continue;
            --seats_;
            ++busy_;
            lock.unlock();
            Work();
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    // Takes bodies until none is left.
    void Work() {
        for (std::size_t k; (k = next_.fetch_add(1)) < count_;) {
            try {
                (*body_)(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    std::vector<std::thread> workers_;
    std::mutex caller_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::size_t round_ = 0;
    std::size_t seats_ = 0;  // workers that may still join the round
    std::size_t busy_ = 0;   // workers in the round's Work
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
};
