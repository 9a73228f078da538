#pragma once

// Readiness polling. The C-level poller keeps its own event bits, operation numbers and
// error numbers, and lives in namespace indep so that it never collides with the
// system's epoll_* functions:
//   indep::epoll_create(slots)            poller, or null with errno 12
//   indep::epoll_ctl(poller, op, fd, ev)  0, or -1 with errno 22 bad argument,
//                                          17 already registered, 12 no free slot,
//                                          2 not registered, 14 system failure
//   indep::epoll_wait(poller, out, n, ms) results (slot order), 0 on time-out,
//                                          -1 with errno 14 when the wait fails
//   indep::epoll_destroy(poller)          0, or -1 with errno 22 for null
// Readiness is level-triggered: a wait reports every registered handle that is ready.
// Handles flagged EP_SOCKET get every kind of event; other handles (pipes, events)
// report readable only. Error, hang-up and closed always count as requested for sockets.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus

namespace indep {

enum : uint32_t {
    EP_IN = 0x01,
    EP_OUT = 0x02,
    EP_ERR = 0x04,
    EP_HUP = 0x08,
    EP_PRI = 0x10,
    EP_CLOSE = 0x20,
    EP_CONNECT = 0x40,  // reported with EP_OUT
    EP_ACCEPT = 0x80,   // reported with EP_IN
    EP_CARRIED = 0x1000 | 0x8000,
    EP_SOCKET = 0x80000000u,
};

enum { EP_CTL_ADD = 0, EP_CTL_MOD = 1, EP_CTL_DEL = 2 };

// Event bits followed by three user words.
struct poll_event {
    uint32_t events;
    uint32_t data[3];
};

struct poller;

QSCRT_API poller *epoll_create(int slots);
QSCRT_API int epoll_ctl(poller *set, int operation, int handle, poll_event *event);
QSCRT_API int epoll_wait(poller *set, poll_event *results, int size, int timeout_ms);
QSCRT_API int epoll_destroy(poller *set);

// A poller with per-kind handlers. wait() collects results and, unless told not to,
// process() walks them from the last to the first: on_events gets the low 8 bits and the
// user pointer; a negative answer stops, a positive one skips the per-kind handlers,
// 0 calls them for each bit set in the order urgent, read, write, hang-up, error, close;
// a handler returning false stops.
class QSCRT_API epoll {
public:
    epoll() = default;
    epoll(const epoll &) = delete;
    epoll &operator=(const epoll &) = delete;
    virtual ~epoll();
    virtual bool create(int slots);
    virtual bool close();
    // Results of the last wait.
    virtual int ready() const { return ready_; }
    // Registers, or modifies a handle already registered. Sockets are recognised.
    virtual bool add(int handle, uint32_t events, void *user);
    // Modifies, or registers a handle not yet registered.
    virtual bool modify(int handle, uint32_t events, void *user);
    // True when it was registered.
    virtual bool remove(int handle);
    // The number of results; -1 when processing stopped early.
    virtual int wait(int timeout_ms, bool no_process = false);
    // True when all results were handled.
    virtual bool process();
    virtual int on_events(uint32_t events, void *user);
    virtual bool on_read(void *user);
    virtual bool on_write(void *user);
    virtual bool on_error(void *user);
    virtual bool on_hangup(void *user);
    virtual bool on_close(void *user);
    virtual bool on_urgent(void *user);

    int size() const { return capacity_; }

private:
    bool control(int operation, int handle, uint32_t events, void *user);

    poller *set_ = nullptr;
    poll_event *results_ = nullptr;
    int capacity_ = 0;
    int ready_ = 0;
};

}  // namespace indep

#endif
