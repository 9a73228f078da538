/*
 * Acts as the single host of the switch library for tests: it owns a timer wheel that steps every
 * 10 ms, a socket, and the recorder of library events. `runUntil` loops until a condition holds.
 * Each pass picks how long to sleep from the time-out and the next live timer, and `step` then
 * waits on the socket. The wheel catches up and runs due timers before any received datagram goes
 * to the library. The library reaches the host through the static callbacks of `hostConfig`.
 * `fire` and `onEvent` use `instance()`, while the others take the host from their context
 * pointer. Re-armed or cancelled timers leave stale queue entries, which are dropped lazily by
 * serial.
 */
#include "tests/support/switch_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/tick_count.h"
#include "qscrt/timers.h"

namespace testsupport {

namespace {

constexpr uint32_t kTickMs = 10;
constexpr unsigned kTimerCount = 8192;  // 32 per device, as the locator sizes it
constexpr uint16_t kNoTimer = 0xFFFF;

constexpr int64_t kNsPerMs = 1000000;

// Nanoseconds until the millisecond counter reaches target, so the loop wakes once per step.
int64_t nanosecondsUntil(uint32_t targetMs)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowNs = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    // The int32 cast makes the difference correct across counter wrap. With a target of 1005 and
    // now at 1000.3 ms, wholeMs is 5 and the result is 4.7 ms.
    const int32_t wholeMs = int32_t(targetMs - uint32_t(nowNs / kNsPerMs));
    return wholeMs <= 0 ? 0 : int64_t(wholeMs) * kNsPerMs - int64_t(nowNs % kNsPerMs);
}

uint64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

uint16_t timerHandle(int id)
{
    // A negative id from the wheel becomes 0xFFFF.
    return id < 0 ? kNoTimer : uint16_t(id);
}

}  // namespace

SwitchHost &SwitchHost::instance()
{
    static SwitchHost host;
    return host;
}

SwitchHost::SwitchHost()
{
    // The wheel must exist before the library starts, since starting the library can already arm
    // timers.
    if (init_timers(kTimerCount) != 0)
        throw std::runtime_error("init_timers failed");
    // Sized to the wheel's capacity so that a wheel id indexes this vector directly.
    timers_.resize(kTimerCount);
    startMs_ = lastStepMs_ = platform::tickCount();
    if (initializeLibrary() != 0)
        throw std::runtime_error("ZNCPH_Initialize failed");
}

int SwitchHost::initializeLibrary()
{
    const ZncpHostConfig config = hostConfig();
    return ZNCPH_Initialize(&config, &SwitchHost::onEvent, this);
}

size_t SwitchHost::armedTimers() const
{
    return size_t(std::count_if(timers_.begin(), timers_.end(),
                                [](const ArmedTimer &timer) { return timer.callback != nullptr; }));
}

ZncpHostConfig SwitchHost::hostConfig()
{
    return zncp::hostConfigOf<SwitchHost>();
}

uint32_t SwitchHost::nowMs() const
{
    return platform::tickCount() - startMs_;
}

void SwitchHost::step(int64_t waitNs)
{
    // A wait that ended without a datagram needs no read.
    const bool readable = waitNs <= 0 || socket_.waitReadable(waitNs);
    // The wheel first catches up, so replies arm their timers from the present step.
    advanceWheel();
    if (readable) {
        received_ +=
            socket_.drain([this](const uint8_t *data, unsigned length, uint32_t address, uint16_t port) {
                const uint64_t before = measureLibraryCpu_ ? threadCpuNs() : 0;
                ZNCPH_UDP_HandleReceivedPacket(data, length, address, port, 0);
                if (measureLibraryCpu_)
                    libraryCpuNs_ += threadCpuNs() - before;
            });
    }
}

void SwitchHost::advanceWheel()
{
    // One wheel step per elapsed 10 ms; due timers run after the step they are due at.
    const uint32_t now = platform::tickCount();
    // The last step time moves by exactly 10 ms each pass, so leftover time carries over: after 35
    // ms three steps run and 5 ms remain.
    while (now - lastStepMs_ >= kTickMs) {
        const bool ready = wheels_rotator() != 0;
        lastStepMs_ += kTickMs;
        if (ready) {
            const uint64_t before = measureLibraryCpu_ ? threadCpuNs() : 0;
            run_task_timer();
            if (measureLibraryCpu_)
                libraryCpuNs_ += threadCpuNs() - before;
        }
    }
}

bool SwitchHost::nextTimerDue(uint64_t &dueMs)
{
    while (!due_.empty()) {
        const DueRecord &top = due_.top();
        const ArmedTimer &timer = timers_[size_t(top.id)];
        // An entry is live only while its timer is armed and still carries the serial it had when
        // the entry was pushed. Anything else is popped, so the top afterwards is the earliest
        // live deadline.
        if (timer.callback != nullptr && timer.serial == top.serial) {
            dueMs = top.dueMs;
            return true;
        }
        due_.pop();
    }
    return false;
}

uint64_t SwitchHost::track(int id, unsigned ms, ZncpTimerProc callback, uint32_t argument)
{
    // An id outside the table is not tracked and gives 0.
    if (id < 0 || size_t(id) >= timers_.size())
        return 0;
    ArmedTimer &timer = timers_[size_t(id)];
    timer.callback = callback;
    timer.argument = argument;
    timer.serial = nextSerial_++;
    // A delay of d steps fires after the d-th following step; 0 at the next run.
    timer.dueMs = uint64_t(lastStepMs_ - startMs_) + uint64_t(ms / kTickMs) * kTickMs;
    due_.push({timer.dueMs, id, timer.serial});
    return timer.dueMs;
}

void SwitchHost::fire(int id, uint32_t)
{
    SwitchHost &self = instance();
    ArmedTimer &timer = self.timers_[size_t(id)];
    const ZncpTimerProc callback = timer.callback;
    const uint32_t argument = timer.argument;
    // The callback is cleared before the call, so a timer the callback re-arms under the same id
    // keeps its new state.
    timer.callback = nullptr;
    const uint64_t now = self.nowMs();
    if (now > timer.dueMs) {
        self.worstLatenessMs_ = std::max(self.worstLatenessMs_, uint32_t(now - timer.dueMs));
        // The worst lateness is always updated, but a timer counts as late only when it fires more
        // than 20 ms past its due time.
        if (now > timer.dueMs + 2 * kTickMs)
            ++self.lateTimers_;
    }
    if (callback != nullptr)
        callback(id, argument);
}

bool SwitchHost::runUntil(const std::function<bool()> &predicate, uint32_t timeoutMs)
{
    const uint32_t start = platform::tickCount();
    // The condition is tested before the time-out, so a condition that already holds returns true
    // even with a time-out of 0.
    while (!predicate()) {
        const uint32_t now = platform::tickCount();
        if (now - start >= timeoutMs)
            return false;
        // Awake for the caller's time-out or the step at which the next timer is due.
        int64_t wait = nanosecondsUntil(start + timeoutMs);
        uint64_t dueMs = 0;
        if (wakeEveryStep_) {
            wait = std::min(wait, nanosecondsUntil(lastStepMs_ + kTickMs));
        } else if (nextTimerDue(dueMs)) {
            // The wait ends at the later of the due time and the next step, because a timer cannot
            // run before the wheel steps.
            const uint64_t stepMs = std::max<uint64_t>(dueMs, uint64_t(lastStepMs_ - startMs_) + kTickMs);
            wait = std::min(wait, nanosecondsUntil(startMs_ + uint32_t(stepMs)));
        }
        ++wakeUps_;
        step(wait);
    }
    return true;
}

void SwitchHost::runFor(uint32_t ms)
{
    // The condition never holds, so this always runs for the full time and the false result is
    // ignored.
    runUntil([] { return false; }, ms);
}

bool SwitchHost::waitFor(const ExpectedEvent &expected, uint32_t timeoutMs, size_t from)
{
    // `from` lets a caller ignore events recorded before some earlier point.
    return runUntil([&] { return events_.find(expected, from) != EventRecorder::npos; }, timeoutMs);
}

int SwitchHost::send(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t, int)
{
    SwitchHost &self = *static_cast<SwitchHost *>(context);
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // With no targets the send fails, but it is still counted in sent_.
    bool ok = !self.targets_.empty();
    if (ipv4 != 0 && ok) {
        // A datagram to a given address goes only to the first target port.
        ok = self.socket_.sendTo(datagram, length, ipv4, htons(self.targets_.front()));
    } else {
        // Our stand-in for the broadcast: every simulator on loopback hears it.
        for (uint16_t port : self.targets_)
            ok = self.socket_.sendTo(datagram, length, loopback, htons(port)) && ok;
    }
    ++self.sent_;
    return ok ? 0 : -1;
}

uint16_t SwitchHost::timerStart(void *context, unsigned ms, ZncpTimerProc callback, uint32_t argument)
{
    SwitchHost &self = *static_cast<SwitchHost *>(context);
    // The wheel always calls `fire` with argument 0. The library's own callback and argument are
    // kept in timers_ instead.
    const int id = set_timer(ms / kTickMs, &SwitchHost::fire, 0);
    self.track(id, ms, callback, argument);
    return timerHandle(id);
}

uint16_t SwitchHost::timerRestart(void *context, uint16_t handle, unsigned ms)
{
    SwitchHost &self = *static_cast<SwitchHost *>(context);
    const int id = reset_timer(handle, ms / kTickMs);
    if (id >= 0)
        self.track(id, ms, self.timers_[size_t(id)].callback, self.timers_[size_t(id)].argument);
    return timerHandle(id);
}

uint16_t SwitchHost::timerCancel(void *context, uint16_t handle)
{
    SwitchHost &self = *static_cast<SwitchHost *>(context);
    const int id = clear_timer(handle);
    if (id >= 0)
        self.timers_[size_t(id)].callback = nullptr;
    return timerHandle(id);
}

void *SwitchHost::memAlloc(void *, unsigned size)
{
    return std::malloc(size);
}

int SwitchHost::memFree(void *, void *pointer)
{
    std::free(pointer);
    // Freeing always reports success.
    return 0;
}

int SwitchHost::onEvent(int kind, const void *payload, uintptr_t tag)
{
    SwitchHost &self = instance();
    // Each event is stamped with milliseconds since the host was built.
    self.events_.record(kind, payload, tag, self.nowMs());
    return 0;
}

}  // namespace testsupport
