/*
 * Wraps the host's event callback and timer functions, which attach stores. startTimer replaces
 * whatever timer a handle held with a new one whose argument packs the timer kind and entry index.
 * The event helpers build a word array whose first word is its own byte length and pass it, with
 * the device or control tag, to the event callback.
 */
#include "zncp_switches/host_services.h"

#include <cstring>

namespace zncph {

void HostServices::attach(ZncphEventProc event, const ZncpHostConfig &config, void *context,
                          ZncpTimerProc timerProc)
{
    event_ = event;
    timerStart_ = config.timerStart;
    timerCancel_ = config.timerCancel;
    context_ = context;
    timerProc_ = timerProc;
}

void HostServices::startTimer(uint16_t &handle, unsigned milliseconds, TimerKind kind, unsigned index)
{
    cancelTimer(handle);
    // Example: a Deadline timer for entry 5 gets argument 4 << 16 | 5 = 262149, which timerKind
    // and timerIndex split back into 4 and 5.
    handle = timerStart_(context_, milliseconds, timerProc_, timerArgument(kind, index));
}

void HostServices::cancelTimer(uint16_t &handle)
{
    // A handle is forgotten as soon as its timer is cancelled or has fired: the host
    // hands it out again, and cancelling it twice would stop someone else's timer.
    if (handle != kNoTimer) {
        const uint16_t stopping = handle;
        handle = kNoTimer;
        timerCancel_(context_, stopping);
    }
}

void HostServices::emit(int kind, const uint32_t *payload, uintptr_t tag)
{
    event_(kind, payload, tag);
}

void HostServices::link(const DeviceEntry &entry, uint32_t code)
{
    const uint32_t payload[2] = {2 * sizeof(uint32_t), code};
    emit(ZNCPH_EVENT_LINK, payload, entry.deviceTag);
}

void HostServices::parameters(const DeviceEntry &entry)
{
    // One length word followed by the 28 words of the block, so payload[0] is 116.
    uint32_t payload[1 + sizeof(ParameterBlock) / sizeof(uint32_t)];
    payload[0] = sizeof payload;
    std::memcpy(payload + 1, &entry.parameters.block(), sizeof(ParameterBlock));
    emit(ZNCPH_EVENT_PARAMETERS, payload, entry.deviceTag);
}

void HostServices::accepted(const DeviceEntry &entry)
{
    const uint32_t payload[3] = {3 * sizeof(uint32_t), 0, entry.deadline};
    emit(ZNCPH_EVENT_CONTROL_ACCEPTED, payload, entry.controlTag);
}

void HostServices::result(const DeviceEntry &entry, int32_t code)
{
    const uint32_t payload[2] = {2 * sizeof(uint32_t), uint32_t(code)};
    emit(ZNCPH_EVENT_CONTROL_RESULT, payload, entry.controlTag);
}

void HostServices::result(const DeviceEntry &entry, int32_t code, uint32_t mode, uint32_t flag)
{
    const uint32_t payload[4] = {4 * sizeof(uint32_t), uint32_t(code), mode, flag};
    emit(ZNCPH_EVENT_CONTROL_RESULT, payload, entry.controlTag);
}

}  // namespace zncph
