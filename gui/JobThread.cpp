#include "gui/JobThread.h"

#include <utility>

#include "engine/DivideProgress.h"
#include "engine/ResultCode.h"
#include "gui/DivideJob.h"

std::thread JobThread::StartPlainThread(std::function<void()> body) { return std::thread(std::move(body)); }

JobThread::JobThread(DivideJob& job, const ThreadStarter& startThread)
    : runsCountedAtStart_(g_divideProgress.runsCounted.load()) {
    try {
        thread_ = startThread([this, &job] {
            job.RunJob();  // never throws
            finished_ = true;
        });
        started_ = true;
    } catch (...) {
        // No thread (the system is out of threads or memory): the run is
        // over before it began, and the user is told "Error.".
        job.m_resultCode = GeneralError;
        finished_ = true;
    }
}

JobThread::~JobThread() { Join(); }

void JobThread::Join() {
    if (thread_.joinable()) thread_.join();
}
