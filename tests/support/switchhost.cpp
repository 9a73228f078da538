/*
 * Runs the process-wide test host for the switch library. The constructor sets up the qscrt timer
 * wheel and hands the library a record of static callbacks. Send reaches the host through its
 * context pointer, and onEvent reaches it through instance(). runUntil calls step repeatedly. Each
 * step waits briefly on the socket, feeds every received datagram to the library, rotates the
 * wheel once per elapsed 10 ms, and calls run_task_timer once if it rotated at all. Library sends
 * leave through the same UDP endpoint to the registered target ports, and library events are
 * stored in the recorder with the host time.
 */
#include "tests/support/switchhost.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/tick_count.h"
#include "qscrt/timers.h"

namespace testsupport {

namespace {

constexpr uint32_t kTickMs = 10;
// Wheel size handed to init_timers; at 32 per device, 8192 slots cover 8192 / 32 = 256 devices.
constexpr unsigned kTimerCount = 8192;   // 32 per device, as the locator sizes it
constexpr uint16_t kNoTimer = 0xFFFF;

// Narrows a wheel identifier to the 16-bit handle the library sees; any negative identifier
// becomes kNoTimer.
uint16_t timerHandle(int id)
{
    return id < 0 ? kNoTimer : uint16_t(id);
}

}  // namespace

// Function-local static, built on the first call, so the wheel and the library are initialised
// once; if the constructor throws, the next call tries construction again.
SwitchHost &SwitchHost::instance()
{
    static SwitchHost host;
    return host;
}

SwitchHost::SwitchHost()
{
    if (init_timers(kTimerCount) != 0)
        throw std::runtime_error("init_timers failed");
    // Both base times come from one tick reading, so nowMs starts at 0 and the first wheel step
    // falls 10 ms later.
    startMs_ = lastStepMs_ = platform::tickCount();
    const ZncpHostConfig config = hostConfig();
    if (ZNCPH_Initialize(&config, &SwitchHost::onEvent, this) != 0)
        throw std::runtime_error("ZNCPH_Initialize failed");
}

ZncpHostConfig SwitchHost::hostConfig()
{
    // Zero-initialised, so every field not set below stays null or zero.
    ZncpHostConfig config{};
    config.size = sizeof config;
    config.send = &SwitchHost::send;
    config.timerStart = &SwitchHost::timerStart;
    config.timerRestart = &SwitchHost::timerRestart;
    config.timerCancel = &SwitchHost::timerCancel;
    config.memAlloc = &SwitchHost::memAlloc;
    config.memFree = &SwitchHost::memFree;
    return config;
}

uint32_t SwitchHost::nowMs() const
{
    // Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit tick count.
    return platform::tickCount() - startMs_;
}

void SwitchHost::step(int waitMs)
{
    // A caller that is already at or past the next step boundary passes 0 and does not block.
    if (waitMs > 0)
        socket_.waitReadable(waitMs);
    received_ += socket_.drain([](const uint8_t *data, unsigned length, uint32_t address, uint16_t port) {
        ZNCPH_UDP_HandleReceivedPacket(data, length, address, port, 0);
    });
    // One wheel step per elapsed 10 ms, catching up after a delay, as the locator does.
    const uint32_t now = platform::tickCount();
    bool stepped = false;
    // For example, 25 ms since the last step counts as late; the loop below then rotates twice and
    // leaves a 5 ms remainder.
    if (now - lastStepMs_ >= 2 * kTickMs)
        ++lateSteps_;
    while (now - lastStepMs_ >= kTickMs) {
        wheels_rotator();
        // Advanced by whole ticks instead of set to now, so the remainder carries into the next
        // step and the step rate follows the clock over time.
        lastStepMs_ += kTickMs;
        stepped = true;
    }
    if (stepped)
        run_task_timer();
}

// The predicate is checked before each step, so one that is already true returns true with no
// step. Each wait runs to the next step boundary: 4 ms after a step, the wait is 6.
bool SwitchHost::runUntil(const std::function<bool()> &predicate, uint32_t timeoutMs)
{
    const uint32_t start = platform::tickCount();
    while (!predicate()) {
        const uint32_t now = platform::tickCount();
        if (now - start >= timeoutMs)
            return false;
        const uint32_t sinceStep = now - lastStepMs_;
        step(sinceStep >= kTickMs ? 0 : int(kTickMs - sinceStep));
    }
    return true;
}

void SwitchHost::runFor(uint32_t ms)
{
    // The predicate is never true, so this always runs the full time; the false result is dropped.
    runUntil([] { return false; }, ms);
}

bool SwitchHost::waitFor(const ExpectedEvent &expected, uint32_t timeoutMs, size_t from)
{
    // from lets a caller ignore events recorded before its own action; the search is repeated
    // before every step.
    return runUntil([&] { return events_.find(expected, from) != EventRecorder::npos; }, timeoutMs);
}

// A non-zero address goes to the first target port, and address 0 goes to every target on
// loopback. With no targets, nothing is sent and -1 is returned. The library's port is ignored.
// sent_ grows once per call, so a broadcast or a failed send counts once.
int SwitchHost::send(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t, int)
{
    SwitchHost &self = *static_cast<SwitchHost *>(context);
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    bool ok = !self.targets_.empty();
    if (ipv4 != 0 && ok) {
        ok = self.socket_.sendTo(datagram, length, ipv4, htons(self.targets_.front()));
    } else {
        // Our stand-in for the broadcast: every simulator on loopback hears it.
        for (uint16_t port : self.targets_)
            ok = self.socket_.sendTo(datagram, length, loopback, htons(port)) && ok;
    }
    ++self.sent_;
    return ok ? 0 : -1;
}

uint16_t SwitchHost::timerStart(void *, unsigned ms, ZncpTimerProc callback, uint32_t argument)
{
    // Milliseconds become whole ticks by truncation: 25 ms gives 2 ticks, 5 ms gives 0.
    return timerHandle(set_timer(ms / kTickMs, callback, argument));
}

uint16_t SwitchHost::timerRestart(void *, uint16_t handle, unsigned ms)
{
    return timerHandle(reset_timer(handle, ms / kTickMs));
}

uint16_t SwitchHost::timerCancel(void *, uint16_t handle)
{
    return timerHandle(clear_timer(handle));
}

void *SwitchHost::memAlloc(void *, unsigned size)
{
    return std::malloc(size);
}

int SwitchHost::memFree(void *, void *pointer)
{
    std::free(pointer);
    // Always reports success.
    return 0;
}

int SwitchHost::onEvent(int kind, const void *payload, uintptr_t tag)
{
    SwitchHost &self = instance();
    // Each event is stamped with the host time in ms since start.
    self.events_.record(kind, payload, tag, self.nowMs());
    return 0;
}

}  // namespace testsupport
