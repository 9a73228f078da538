#pragma once
#include <cstdint>

#include "zncp_switches/device_table.h"
#include "zncp_switches/host_services.h"
#include "zncp_switches/poller.h"
#include "zncp_switches/zncph.h"

namespace zncph {

// Control result codes besides 0 and the device's own status bytes 1..255.
enum ControlResult : int32_t {
    kResultDone = 0,
    kResultOtherModeOrFlag = 796,
    kResultNoAcknowledgement = -851,
    kResultNotBackInTime = -13,
    kResultProbingStopped = -759,
    kResultShortAcknowledgement = 255,
    kResultAbandoned = ZNCPH_RESULT_ABANDONED,
};

// Command codes; the device reports its running mode in the same numbering.
inline constexpr uint32_t kCommandShutdown = 0;
inline constexpr uint32_t kCommandRecoveryMode = 1;

// Runs one control command on a device entry: send it in the open session, wait for
// the acknowledgement with its reconnect delay (t1) and deadline (t2), probe every
// 600 ms until the device answers in the requested mode or t2 passes, report, and
// return to polling.
class DeviceControl {
public:
    DeviceControl(HostServices &host, DeviceTable &table, Poller &poller)
        : host_(host), table_(table), poller_(poller)
    {
    }

    int send(DeviceEntry &entry, uint32_t command, uint32_t flag, uintptr_t controlTag);

    int onControlTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload,
                     uint32_t status);
    int onControlEnd(DeviceEntry &entry);
    int onReconnectTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload,
                       uint32_t status);
    int onReconnectEnd(DeviceEntry &entry);

    void onControlTimeout(DeviceEntry &entry);
    void onReconnectTimer(DeviceEntry &entry);
    void onDeadline(DeviceEntry &entry);
    // The session of a running restart command failed.
    void sessionLost(DeviceEntry &entry);
    // The device is removed or the library shut down: a running command ends unfinished.
    void abandon(DeviceEntry &entry);

private:
    int probe(DeviceEntry &entry);
    void closeSession(DeviceEntry &entry);

    HostServices &host_;
    DeviceTable &table_;
    Poller &poller_;
};

}  // namespace zncph
