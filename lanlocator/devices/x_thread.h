#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A worker thread with three steps: initialise, run, exit. start() returns only
// once initialise has finished, and fails with the thread's error when it refused,
// so a caller never believes in a thread that has already ended.
class XThread {
public:
    XThread() = default;
    virtual ~XThread();
    XThread(const XThread &) = delete;
    XThread &operator=(const XThread &) = delete;

    bool isStarted() const { return m_thread.joinable(); }
    std::thread::id threadId() const { return m_threadId; }
    bool isCurrentThread() const { return std::this_thread::get_id() == m_threadId; }
    // The thread's exit code, valid after join().
    int exitCode() const { return m_exitCode; }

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
    void body();

    std::thread m_thread;
    std::thread::id m_threadId;
    int m_exitCode = 0;

    std::mutex m_startLock;
    std::condition_variable m_started;
    enum class Start { pending, running, refused } m_start = Start::pending;
    uint32_t m_startError = 0;
};
