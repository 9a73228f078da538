#pragma once
#include "qscrt/x_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A worker thread with three steps: initialise, run, exit. start() returns only
// once initialise has finished, and fails with the thread's error when it refused,
// so a caller never believes in a thread that has already ended. The system thread
// is the runtime library's.
class XThread {
public:
    XThread() = default;
    virtual ~XThread();
    XThread(const XThread &) = delete;
    XThread &operator=(const XThread &) = delete;

    bool isStarted() const { return started_; }
    std::thread::id threadId() const { return threadId_; }
    bool isCurrentThread() const { return std::this_thread::get_id() == threadId_; }
    // The thread's exit code, valid after join().
    int exitCode() const { return exitCode_; }

protected:
    // Returns the exit code; 0 in the base.
    virtual int run() { return 0; }
    // False ends the thread at once (exit(0) still runs); the thread's last error is kept.
    virtual bool initialise() { return true; }
    virtual int exit(int runResult) { return runResult; }

    // False when the thread cannot be created or its initialise refused (last error set).
    bool startThread();
    void join();

private:
    class BodyThread : public indep::thread {
    public:
        explicit BodyThread(XThread &owner) : owner_(owner) {}
        void *run() override;

    private:
        XThread &owner_;
    };

    void body();

    BodyThread thread_{*this};
    std::atomic<bool> started_{false};
    std::thread::id threadId_;
    int exitCode_ = 0;

    std::mutex startLock_;
    std::condition_variable startedSignal_;
    enum class Start { pending, running, refused } start_ = Start::pending;
    uint32_t startError_ = 0;
};
