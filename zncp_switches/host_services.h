#pragma once
#include <cstdint>

#include "zncp_switches/device_entry.h"
#include "zncp_switches/zncph.h"

namespace zncph {

// What a running timer of a device entry will do when it fires.
enum class TimerKind : uint32_t {
    PollTimeout = 1,
    ControlTimeout = 2,
    Reconnect = 3,
    Deadline = 4,
};

// Timer arguments carry the kind and the entry index, never a pointer.
inline constexpr uint32_t timerArgument(TimerKind kind, unsigned index)
{
    return uint32_t(kind) << 16 | index;
}
inline constexpr TimerKind timerKind(uint32_t argument)
{
    return TimerKind(argument >> 16);
}
inline constexpr unsigned timerIndex(uint32_t argument)
{
    return argument & 0xFFFF;
}

enum LinkCode : uint32_t { kLinkLost = 1, kLinkConnecting = 2, kLinkAnswering = 3 };

// The host's event callback and timer functions, as handed to the library.
class HostServices {
public:
    void attach(ZncphEventProc event, const ZncpHostConfig &config, void *context, ZncpTimerProc timerProc);

    void startTimer(uint16_t &handle, unsigned milliseconds, TimerKind kind, unsigned index);
    void cancelTimer(uint16_t &handle);

    void link(const DeviceEntry &entry, uint32_t code);
    void parameters(const DeviceEntry &entry);
    void accepted(const DeviceEntry &entry);
    void result(const DeviceEntry &entry, int32_t code);
    void result(const DeviceEntry &entry, int32_t code, uint32_t mode, uint32_t flag);

private:
    void emit(int kind, const uint32_t *payload, uintptr_t tag);

    ZncphEventProc event_ = nullptr;
    uint16_t (*timerStart_)(void *, unsigned, ZncpTimerProc, uint32_t) = nullptr;
    uint16_t (*timerCancel_)(void *, uint16_t) = nullptr;
    void *context_ = nullptr;
    ZncpTimerProc timerProc_ = nullptr;
};

}  // namespace zncph
