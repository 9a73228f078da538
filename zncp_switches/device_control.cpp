#include "zncp_switches/device_control.h"

#include "zncp_lib/zncp.h"
#include "zncp_switches/little_endian.h"
#include "zncp_switches/zncph.h"

namespace zncph {

namespace {

constexpr unsigned kProbeIntervalMs = 600;
constexpr uint32_t kMinReconnectDelayMs = 100;
constexpr uint32_t kMinDeadlineMarginMs = 50;
constexpr uint32_t kProbingAllowed = 50;
constexpr unsigned kAcknowledgementBytes = 8;
constexpr uint8_t kFlagBit = 0x80;
constexpr uint8_t kCommandBits = 0x7F;
constexpr uint8_t kModeBits = 0x07;
constexpr int kFinal = 1;
constexpr int kShortTrailer = 0;
constexpr int kLongTrailer = 1;
// Probes open a new session each time and go to address 0, which the host broadcasts.
constexpr unsigned char kProbeAddress[4] = {0, 0, 0, 0};

uint8_t commandByte(const DeviceEntry &entry)
{
    return uint8_t((entry.commandFlag != 0 ? kFlagBit : 0) | (entry.command & kCommandBits));
}

}  // namespace

int DeviceControl::send(DeviceEntry &entry, uint32_t command, uint32_t flag, uintptr_t controlTag)
{
    host_.cancelTimer(entry.timer);
    entry.controlTag = controlTag;
    entry.command = command;
    entry.commandFlag = flag != 0 ? 1 : 0;

    // Without a session the send is refused (-1) and the list goes back to the pool.
    int rc = -1;
    const int list = ZNCP_OpenTagList(kShortTrailer);
    if (list >= 0) {
        const uint8_t value = commandByte(entry);
        ZNCP_AddTagToList(unsigned(list), ZNCPH_TAG_CONTROL, sizeof value, &value);
        rc = ZNCP_SendPacket_Host(entry.session, list, kFinal);
    }
    if (rc != 0) {
        host_.result(entry, rc, 0, 0);
        poller_.backToPolling(entry);
        return rc;
    }
    host_.cancelTimer(entry.deadlineTimer);
    host_.startTimer(entry.timer, entry.period, TimerKind::ControlTimeout, table_.indexOf(entry));
    entry.phase = kPhaseCommandSent;
    entry.reconnectDelay = 0;
    entry.deadline = 0;
    entry.acknowledged = false;
    entry.refused = false;
    entry.mode = command != kCommandShutdown ? Mode::Command : Mode::Shutdown;
    entry.handlers = Handlers::Control;
    return 0;
}

int DeviceControl::onControlTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload,
                                uint32_t status)
{
    if (type != ZNCPH_TAG_CONTROL || entry.acknowledged || entry.refused)
        return 0;
    status &= 0xFF;
    if (status == 0 && length >= kAcknowledgementBytes && payload != nullptr) {
        const uint32_t t1 = readLe32(payload);
        const uint32_t t2 = readLe32(payload + 4);
        entry.reconnectDelay = t1 < kMinReconnectDelayMs ? kMinReconnectDelayMs : t1;
        entry.deadline = t2 > entry.reconnectDelay ? t2 : entry.reconnectDelay + kMinDeadlineMarginMs;
        entry.acknowledged = true;
        host_.cancelTimer(entry.timer);
        return 0;
    }
    entry.refused = true;
    host_.result(entry, status != 0 ? int32_t(status) : kResultShortAcknowledgement, 0, 0);
    return 0;
}

int DeviceControl::onControlEnd(DeviceEntry &entry)
{
    // A refusal has been reported once; the command is over, and so is its session (the
    // command went out as the session's last packet). Polling starts in a new one at once,
    // rather than in this one, which the peer's final flag is about to end.
    if (entry.refused) {
        closeSession(entry);
        poller_.backToPolling(entry);
        return 0;
    }
    // A reply without the acknowledgement (the answer to a poll that was still in flight
    // when the command was queued) does not start the restart: keep waiting for it.
    if (!entry.acknowledged)
        return 0;

    if (entry.mode == Mode::Shutdown) {
        host_.accepted(entry);
        host_.link(entry, kLinkLost);
        host_.result(entry, kResultDone, 0, 0);
        entry.parameters.clear();
        closeSession(entry);
        poller_.backToPolling(entry);
        return 0;
    }
    entry.phase = kPhaseAcknowledged;
    entry.reconnectFlag = kProbingAllowed;
    host_.accepted(entry);
    entry.parameters.clear();
    entry.handlers = Handlers::Reconnect;
    const unsigned index = table_.indexOf(entry);
    host_.startTimer(entry.timer, entry.reconnectDelay, TimerKind::Reconnect, index);
    host_.startTimer(entry.deadlineTimer, entry.deadline, TimerKind::Deadline, index);
    return 0;
}

void DeviceControl::onControlTimeout(DeviceEntry &entry)
{
    host_.result(entry, kResultNoAcknowledgement);
    poller_.backToPolling(entry);
}

void DeviceControl::sessionLost(DeviceEntry &entry)
{
    // After the acknowledgement the device is expected to drop off while it restarts.
    if (entry.phase != kPhaseCommandSent)
        return;
    host_.cancelTimer(entry.timer);
    onControlTimeout(entry);
}

void DeviceControl::abandon(DeviceEntry &entry)
{
    if (entry.mode != Mode::Polling)
        host_.result(entry, kResultAbandoned);
    entry.mode = Mode::Polling;
}

void DeviceControl::closeSession(DeviceEntry &entry)
{
    if (entry.session != kNoSession) {
        ZNCP_CloseSession(entry.session);
        entry.session = kNoSession;
    }
}

void DeviceControl::onReconnectTimer(DeviceEntry &entry)
{
    closeSession(entry);
    probe(entry);
}

int DeviceControl::probe(DeviceEntry &entry)
{
    host_.cancelTimer(entry.timer);
    if (entry.reconnectFlag == 0) {
        entry.session = kNoSession;
        host_.result(entry, kResultProbingStopped);
        host_.link(entry, kLinkLost);
        poller_.backToPolling(entry);
        return 0;
    }
    const int list = ZNCP_OpenTagList(kLongTrailer);
    if (list < 0)
        return -1;  // the deadline still runs
    const uint8_t value = commandByte(entry);
    ZNCP_AddTagToList(unsigned(list), ZNCPH_TAG_RECONNECT, sizeof value, &value);
    const int rc = ZNCP_SendInitializingMessage(kProbeAddress, entry.deviceId, list);
    host_.startTimer(entry.timer, kProbeIntervalMs, TimerKind::Reconnect, table_.indexOf(entry));
    return rc;
}

int DeviceControl::onReconnectTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload,
                                  uint32_t status)
{
    if (type != ZNCPH_TAG_RECONNECT || entry.phase == kPhaseBack)
        return 0;
    if ((status & 0xFF) == 0 && length > 0 && payload != nullptr) {
        const uint8_t reported = payload[0];
        const uint32_t mode = reported & kModeBits;
        const uint32_t flag = reported >> 7;
        if (mode >= entry.command) {
            const bool done =
                mode == entry.command && (entry.command == kCommandRecoveryMode || flag == entry.commandFlag);
            host_.cancelTimer(entry.deadlineTimer);
            entry.reconnectDelay = 0;
            host_.result(entry, done ? kResultDone : kResultOtherModeOrFlag, mode, flag);
            entry.phase = kPhaseBack;
        }
    }
    if (entry.phase != kPhaseBack) {
        // Not back yet (or still in a lower mode): probe again in a fresh session.
        host_.cancelTimer(entry.timer);
        closeSession(entry);
        host_.startTimer(entry.timer, kProbeIntervalMs, TimerKind::Reconnect, table_.indexOf(entry));
    }
    return 0;
}

int DeviceControl::onReconnectEnd(DeviceEntry &entry)
{
    if (entry.phase == kPhaseBack)
        poller_.backToPolling(entry);
    return 0;
}

void DeviceControl::onDeadline(DeviceEntry &entry)
{
    entry.reconnectFlag = 0;
    host_.result(entry, kResultNotBackInTime);
    // Polling starts in a session of its own, not behind an unanswered probe.
    closeSession(entry);
    poller_.backToPolling(entry);
}

}  // namespace zncph
