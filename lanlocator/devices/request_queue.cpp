#include "lanlocator/devices/request_queue.h"

#include "lanlocator/devices/completion_thread.h"
#include "platform/last_error.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// How often a waiting caller looks whether the thread has ended without serving it.
constexpr auto kRequestPoll = std::chrono::milliseconds(100);

}  // namespace

struct CRequestQueue::Request {
    platform::Overlapped overlapped;  // first, so the port's record leads to the request
    int type = 0;
    uintptr_t first = 0;
    uintptr_t second = 0;
    intptr_t result = 0;
    uint32_t lastError = 0;
    std::atomic<bool> taken{false};
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;

    void finish(intptr_t value, uint32_t error)
    {
        std::lock_guard<std::mutex> guard(lock);
        result = value;
        lastError = error;
        done = true;
        signal.notify_all();
    }
};

CRequestQueue::CRequestQueue(threads::completion_thread &thread, uintptr_t key, Executor execute)
    : thread_(thread), key_(key), execute_(std::move(execute))
{
}

intptr_t CRequestQueue::runHere(int type, uintptr_t first, uintptr_t second)
{
    platform::setLastError(0);
    return execute_(type, first, second);
}

intptr_t CRequestQueue::request(int type, uintptr_t first, uintptr_t second)
{
    // The libraries are only ever loaded while the thread runs, so a request that runs here
    // never calls into them from the wrong thread.
    if (thread_.isCurrentThread() || !thread_.isStarted() || ended_.load())
        return runHere(type, first, second);
    Request r;
    r.type = type;
    r.first = first;
    r.second = second;
    if (!thread_.post(0, key_, &r.overlapped))
        return runHere(type, first, second);
    std::unique_lock<std::mutex> lock(r.lock);
    while (!r.signal.wait_for(lock, kRequestPoll, [&] { return r.done; })) {
        if (ended_.load() && !r.taken.exchange(true)) {
            lock.unlock();
            const intptr_t result = runHere(type, first, second);
            r.finish(result, platform::lastError());
            lock.lock();
        }
    }
    platform::setLastError(r.lastError);
    return r.result;
}

void CRequestQueue::serve(platform::Overlapped *overlapped)
{
    auto *r = reinterpret_cast<Request *>(overlapped);
    if (!r->taken.exchange(true)) {
        const intptr_t result = runHere(r->type, r->first, r->second);
        r->finish(result, platform::lastError());
    }
}
