#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace boardrecovery {

// Synchronous calls from a worker thread onto the owner's main thread (Synchronize).
// A worker calls call(fn) and blocks until the main thread has run fn through runPending()
// or serveUntil(). The owner creates one queue that outlives its jobs.
//
// Qt owner: pass a wake function that posts a queued call of runPending() to the main thread
// (QMetaObject::invokeMethod(obj, [q]{ q->runPending(); }, Qt::QueuedConnection)).
// Console owner: no wake function; its main loop sits in serveUntil().
// Waiting for a job on the main thread must use serveUntil(), never a bare join, so that
// the job's pending calls are still served.
class MainThreadQueue {
public:
    explicit MainThreadQueue(std::function<void()> wake = {});
    MainThreadQueue(const MainThreadQueue &) = delete;
    MainThreadQueue &operator=(const MainThreadQueue &) = delete;

    // Worker thread: run fn on the main thread and wait for it.
    void call(std::function<void()> fn);

    // Main thread: run every queued call; returns how many ran.
    int runPending();

    // Main thread: run calls as they come until done() holds. done() is checked after every
    // call and after every notify(), and at least every pollMs milliseconds (for flags set by
    // signal handlers).
    void serveUntil(const std::function<bool()> &done, int pollMs = 50);

    // Any thread: wake serveUntil so that it checks done() again.
    void notify();

private:
    struct Pending;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending *> queue_;
    unsigned long long notifications_ = 0;
};

}  // namespace boardrecovery
