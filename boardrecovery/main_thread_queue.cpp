/*
 * Runs functions from worker threads on the main thread: call() queues a pointer to its own stack
 * record and sleeps on changed_ until runPending() has run it and set done. One mutex guards the
 * queue, the done flags and the notification counter; serveUntil() alternates runPending() with
 * timed waits.
 */
#include "boardrecovery/main_thread_queue.h"

#include <chrono>

namespace boardrecovery {

struct MainThreadQueue::Pending {
    std::function<void()> fn;
    bool done = false;
};

MainThreadQueue::MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake))
{
}

void MainThreadQueue::call(std::function<void()> fn)
{
    Pending pending{std::move(fn)};
    std::unique_lock lock(mutex_);
    queue_.push_back(&pending);
    changed_.notify_all();
    if (wake_) {
        // Unlocking first keeps a wake function that calls runPending() at once from deadlocking.
        lock.unlock();
        wake_();
        lock.lock();
    }
    changed_.wait(lock, [&] { return pending.done; });
}

int MainThreadQueue::runPending()
{
    int ran = 0;
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        Pending *pending = queue_.front();
        queue_.pop_front();
        // The record stays valid while fn runs unlocked, since its caller still waits for done.
        lock.unlock();
        pending->fn();
        lock.lock();
        pending->done = true;
        changed_.notify_all();
        ++ran;
    }
    return ran;
}

void MainThreadQueue::serveUntil(const std::function<bool()> &done, int pollMs)
{
    while (true) {
        runPending();
        if (done())
            return;
        std::unique_lock lock(mutex_);
        unsigned long long seen = notifications_;
        changed_.wait_for(lock, std::chrono::milliseconds(pollMs),
                          [&] { return !queue_.empty() || notifications_ != seen; });
    }
}

void MainThreadQueue::notify()
{
    std::lock_guard lock(mutex_);
    ++notifications_;
    changed_.notify_all();
}

}  // namespace boardrecovery
