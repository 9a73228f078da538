// The timer wheel on the completion thread, and timer 0 of each record.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/demo_device.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"
#include "qscrt/timers.h"

#include <algorithm>

using namespace device_manager_detail;

namespace {

// Drives the completion thread's timer wheel in 10 ms ticks and runs timer 0 of each record, which
// paces demo state changes and the refreshes of progress states. waitTime says how long the thread
// may sleep before the next due timer. stepTimers advances the wheel by the whole ticks that have
// passed. A static owner lets the wheel's plain callback find the manager, and the callback
// reaches a record through its timerSlot and list_.ofSlot.
constexpr uint32_t kTimersPerDevice = 32;

CDeviceManager *sTimerOwner = nullptr;

// How often a state that shows progress tells its views; 0 for the others.
uint32_t animationTicks(int state)
{
    switch (state) {
    case kStateConnecting:
        return kConnectingRebuildTicks;
    case kStateRestarting:
    case kStateShuttingDown:
        return kCommandRebuildTicks;
    default:
        return 0;
    }
}

}  // namespace

bool CDeviceManager::startTimerWheel()
{
    // The wheel is sized for kTimersPerDevice timers for each of kCapacity records.
    if (init_timers(kCapacity * kTimersPerDevice) != 0) {
        platform::setLastError(kErrorNoMemory);
        return false;
    }
    sTimerOwner = this;
    return true;
}

void CDeviceManager::stopTimerWheel()
{
    delete_timers();
    sTimerOwner = nullptr;
    for (CDeviceRecord *r : devices()) {
        std::lock_guard<std::recursive_mutex> guard(r->lock);
        // Every timer went with the wheel, so every stored handle is reset.
        r->timers.fill(CDeviceRecord::kNoTimer);
    }
}

int CDeviceManager::setTimer(uint32_t ticks, timer_callback callback, uint32_t argument)
{
    return set_timer(ticks, callback, argument);
}

int CDeviceManager::resetTimer(uint16_t id, uint32_t ticks)
{
    return reset_timer(id, ticks);
}

int CDeviceManager::clearTimer(uint16_t id)
{
    return clear_timer(id);
}

int CDeviceManager::waitTime()
{
    uint32_t ticks = 0;
    if (!next_timer_due(&ticks))
        return kLongestWaitMs;
    // Ready timers (delay 0) run with the next step's.
    const uint64_t dueMs = uint64_t(std::max<uint32_t>(ticks, 1)) * kTickMs;
    const uint32_t sinceStep = platform::tickCount() - lastStep_;
    return dueMs > sinceStep ? int(std::min<uint64_t>(dueMs - sinceStep, kLongestWaitMs)) : 0;
}

void CDeviceManager::stepTimers()
{
    const uint32_t elapsed = platform::tickCount() - lastStep_;
    if (elapsed < kTickMs)
        return;
    const uint32_t ticks = elapsed / kTickMs;
    // lastStep_ advances by whole ticks only, so the remainder carries over; 25 ms elapsed runs 2
    // ticks and leaves 5 ms.
    lastStep_ += ticks * kTickMs;
    for (uint32_t i = 0; i < ticks; ++i) {
        if (wheels_rotator())
            run_task_timer();
    }
    run_task_timer();
}

void CDeviceManager::startTimer0(CDeviceRecord *record, uint32_t ticks)
{
    uint16_t &handle = record->timers[0];
    // A live handle is reset in place. If it cannot be reset or there is none, a new timer is set,
    // and a failed set leaves kNoTimer.
    if (handle != CDeviceRecord::kNoTimer && resetTimer(handle, ticks) >= 0)
        return;
    const int id = setTimer(ticks, timer0Callback, record->timerSlot);
    handle = id < 0 ? CDeviceRecord::kNoTimer : uint16_t(id);
}

void CDeviceManager::stopTimer0(CDeviceRecord *record)
{
    uint16_t &handle = record->timers[0];
    if (handle != CDeviceRecord::kNoTimer)
        clearTimer(handle);
    handle = CDeviceRecord::kNoTimer;
}

void CDeviceManager::timer0Callback(int id, uint32_t slot)
{
    if (!sTimerOwner)
        return;
    if (CDeviceRecord *record = sTimerOwner->list_.ofSlot(slot))
        sTimerOwner->timer0Fired(record, id);
}

void CDeviceManager::timer0Fired(CDeviceRecord *record, int id)
{
    int next = -1;       // state to enter, or -1
    uint32_t again = 0;  // ticks until the timer runs again, or 0
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // A handle that no longer matches means the timer was stopped or replaced, so this firing
        // is ignored.
        if (record->timers[0] != id)
            return;
        if (record->config.isDemo())
            next = CDemoDevice::nextState(*record);
        if (next < 0)
            again = animationTicks(record->state);
        if (again)
            resetTimer(uint16_t(id), again);
        else
            record->timers[0] = CDeviceRecord::kNoTimer;  // fired once, freed by the wheel
    }
    if (next >= 0)
        setState(record, next);
    else if (again)
        record->notifyChanged();
}
