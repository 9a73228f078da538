#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "tests/support/event_recorder.h"
#include "tests/support/udp_endpoint.h"
#include "zncp_lib/host_config.h"
#include "zncp_switches/zncph.h"

namespace testsupport {

// A host for libzncp_switches that is not the locator: one UDP socket on 127.0.0.1, the
// qscrt timer wheel stepped once per elapsed 10 ms, and every library call, callback and
// timer on the caller's thread (the library is only driven while run*() is running or by
// direct calls between them). All timers are armed through this host, so it knows the
// next one due and sleeps until then or until a datagram comes, instead of waking every
// 10 ms for nothing; the elapsed steps are made on waking, each timer in its own step. Datagrams the library sends to address 0, the broadcast of the real host,
// go to every target port on 127.0.0.1 instead; a non-zero address gets the first target port.
//
// The library can be initialised once per process, so the host is one per process too.
class SwitchHost {
public:
    static SwitchHost &instance();

    void addTarget(uint16_t port) { targets_.push_back(port); }
    void clearTargets() { targets_.clear(); }

    // Steps the wheel and handles datagrams until predicate is true or timeoutMs passed.
    bool runUntil(const std::function<bool()> &predicate, uint32_t timeoutMs);
    void runFor(uint32_t ms);
    // Runs until an event matching expected is recorded at or after from.
    bool waitFor(const ExpectedEvent &expected, uint32_t timeoutMs, size_t from = 0);

    EventRecorder &events() { return events_; }
    uint32_t nowMs() const;

    // Per-device traffic, by the identifier in the datagram header.
    uint64_t datagramsSent() const { return sent_; }
    uint64_t datagramsReceived() const { return received_; }
    // Timers that fired more than one step after they were due (the loop could not keep up).
    uint64_t lateTimers() const { return lateTimers_; }
    uint64_t wakeUps() const { return wakeUps_; }
    uint32_t worstTimerLatenessMs() const { return worstLatenessMs_; }

    // Wake for every 10 ms step even when no timer is due, as the locator's completion
    // thread does (for comparisons).
    void wakeEveryStep(bool on) { wakeEveryStep_ = on; }

    // Thread CPU time spent inside the library (received datagrams and timers, sends
    // included), counted while measuring is on; for benchmarks.
    void measureLibraryCpu(bool on) { measureLibraryCpu_ = on; }
    uint64_t libraryCpuNs() const { return libraryCpuNs_; }

    // The host's record as handed to ZNCPH_Initialize.
    static ZncpHostConfig hostConfig();
    // ZNCPH_Initialize with this host (done once by the constructor; again after a shut-down).
    int initializeLibrary();
    // Timers armed through this host and neither fired nor cancelled.
    size_t armedTimers() const;

private:
    template <class Host>
    friend ZncpHostConfig zncp::hostConfigOf();

    SwitchHost();
    void step(int64_t waitNs);
    void advanceWheel();
    // Host time (ms since start) of the next step at which a timer is due, or none.
    bool nextTimerDue(uint64_t &dueMs);
    uint64_t track(int id, unsigned ms, ZncpTimerProc callback, uint32_t argument);
    static void fire(int id, uint32_t serial);

    // What the host knows of each armed timer, by wheel identifier.
    struct ArmedTimer {
        ZncpTimerProc callback = nullptr;
        uint32_t argument = 0;
        uint32_t serial = 0;  // tells a current heap record from a stale one
        uint64_t dueMs = 0;
    };
    struct DueRecord {
        uint64_t dueMs;
        int id;
        uint32_t serial;
        bool operator>(const DueRecord &other) const { return dueMs > other.dueMs; }
    };

    static int send(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port, int);
    static uint16_t timerStart(void *context, unsigned ms, ZncpTimerProc callback, uint32_t argument);
    static uint16_t timerRestart(void *context, uint16_t handle, unsigned ms);
    static uint16_t timerCancel(void *context, uint16_t handle);
    static void *memAlloc(void *context, unsigned size);
    static int memFree(void *context, void *pointer);
    static int onEvent(int kind, const void *payload, uintptr_t tag);

    UdpEndpoint socket_;
    EventRecorder events_;
    std::vector<uint16_t> targets_;
    uint32_t startMs_ = 0;
    uint32_t lastStepMs_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    uint64_t lateTimers_ = 0;
    uint64_t wakeUps_ = 0;
    uint32_t worstLatenessMs_ = 0;
    uint32_t nextSerial_ = 1;
    std::vector<ArmedTimer> timers_;
    std::priority_queue<DueRecord, std::vector<DueRecord>, std::greater<DueRecord>> due_;
    bool measureLibraryCpu_ = false;
    bool wakeEveryStep_ = false;
    uint64_t libraryCpuNs_ = 0;
};

}  // namespace testsupport
