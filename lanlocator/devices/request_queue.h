#pragma once
#include "platform/completion_port.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace threads {
class completion_thread;
}

// Requests from other threads, run on a completion thread while the caller waits. Each
// request is posted to the thread's port under one key and served by serve(); its result
// and last error come back to the caller. On the thread itself, or when no thread serves
// the port (not started, or ended), the request runs on the caller's thread instead.
class CRequestQueue {
public:
    // Runs a request: its type and two arguments in, its result out; the last error it
    // leaves goes back to the caller.
    using Executor = std::function<intptr_t(int type, uintptr_t first, uintptr_t second)>;

    CRequestQueue(threads::completion_thread &thread, uintptr_t key, Executor execute);

    // The caller waits until the request has run.
    intptr_t request(int type, uintptr_t first, uintptr_t second);
    // On the completion thread: a packet posted under this queue's key.
    void serve(platform::Overlapped *overlapped);
    // The completion thread has ended: requests still waiting run on their callers' threads.
    void threadEnded() { ended_ = true; }
    void threadStarted() { ended_ = false; }

private:
    struct Request;

    intptr_t runHere(int type, uintptr_t first, uintptr_t second);

    threads::completion_thread &thread_;
    const uintptr_t key_;
    const Executor execute_;
    std::atomic<bool> ended_{false};
};
