/*
 * Starts a thread that runs initialise, run and exit, with startThread waiting on a condition
 * variable until initialise reports success or refusal.
 */
#include "lanlocator/devices/x_thread.h"

#include "platform/last_error.h"

#include <cerrno>

XThread::~XThread()
{
    join();
}

bool XThread::startThread()
{
    if (started_) {
        platform::setLastError(1);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(startLock_);
        // Reset before creation, so the wait below cannot see the outcome of a previous start.
        start_ = Start::pending;
        startError_ = 0;
    }
    started_ = true;
    errno = 0;
    if (!thread_.create()) {
        started_ = false;
        // A creation failure that leaves errno unset is reported as EAGAIN.
        platform::setLastError(platform::errorFromErrno(errno != 0 ? errno : EAGAIN));
        return false;
    }
    std::unique_lock<std::mutex> lock(startLock_);
    startedSignal_.wait(lock, [this] { return start_ != Start::pending; });
    if (start_ == Start::refused) {
        const uint32_t error = startError_;
        lock.unlock();
        // Joining waits for exit(0) to finish; the error is set only afterwards, on this thread.
        join();
        platform::setLastError(error);
        return false;
    }
    return true;
}

void XThread::join()
{
    if (started_)
        thread_.join(nullptr);
    started_ = false;
    // Cleared so that isCurrentThread is false once the thread is gone.
    threadId_ = {};
}

void *XThread::BodyThread::run()
{
    owner_.body();
    return nullptr;
}

void XThread::body()
{
    {
        std::lock_guard<std::mutex> guard(startLock_);
        // Recorded first, so isCurrentThread already holds inside initialise.
        threadId_ = std::this_thread::get_id();
    }
    const bool initialised = initialise();
    {
        std::lock_guard<std::mutex> guard(startLock_);
        start_ = initialised ? Start::running : Start::refused;
        startError_ = platform::lastError();
    }
    if (!initialised) {
        exitCode_ = exit(0);
        startedSignal_.notify_all();
        return;
    }
    startedSignal_.notify_all();
    exitCode_ = exit(run());
}
