#pragma once

// Portable threads, auto-reset events and anonymous pipes. Handles are file descriptors,
// so events and pipe read ends can be waited on with the readiness poller (x_epoll.h).
// Threads come from the system's POSIX threads; this layer adds a shared,
// reference-counted record so that join and detach may race the thread's end safely.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus

namespace indep {

struct thread_record;

class QSCRT_API thread {
public:
    thread() = default;
    thread(const thread &) = delete;
    thread &operator=(const thread &) = delete;
    // Detaches a thread that nobody joined.
    virtual ~thread();
    // True when a thread running run() was started (false when one is held already).
    virtual bool create();
    // Drops the starter's reference: the thread goes on, detached. False without a thread.
    virtual bool destroy();
    // Waits for the end and hands out run()'s result (result may be null).
    virtual bool join(void **result);
    // The thread body; null here.
    virtual void *run();

private:
    thread_record *record_ = nullptr;
};

// One auto-reset event: signal wakes one waiter, which resets it.
class QSCRT_API event {
public:
    event() = default;
    event(const event &) = delete;
    event &operator=(const event &) = delete;
    virtual ~event();
    // False with errno 1 when it exists already.
    virtual bool create();
    virtual bool close();
    virtual bool signal();
    virtual bool reset();
    // Waits up to timeout_ms (-1 for ever); true when signalled.
    bool wait(int timeout_ms);
    int handle() const { return fd_; }

private:
    int fd_ = -1;
};

class QSCRT_API pipe {
public:
    pipe() = default;
    pipe(const pipe &) = delete;
    pipe &operator=(const pipe &) = delete;
    virtual ~pipe();
    // size_hint 0 keeps the system's buffer size.
    virtual bool create(uint32_t size_hint);
    // Closes both ends; true.
    virtual bool close();
    // Bytes transferred, or -1.
    virtual int read(void *buffer, uint32_t count);
    virtual int write(const void *buffer, uint32_t count);
    // True when an open end was closed.
    virtual bool closeread();
    virtual bool closewrite();
    int hread() const { return read_; }
    int hwrite() const { return write_; }

private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace indep

#endif
