#pragma once
#include <cstdint>

#include "zncp_switches/device_control.h"
#include "zncp_switches/device_table.h"
#include "zncp_switches/host_services.h"
#include "zncp_switches/poller.h"
#include "zncp_switches/zncph.h"

namespace zncph {

// The library's state behind the exported functions: the device table, the host's
// services and the callbacks given to the protocol library.
class SwitchLibrary {
public:
    static SwitchLibrary &instance();

    int initialize(const ZncpHostConfig *config, ZncphEventProc event, void *context);
    int shutdown();
    int addDevice(const ZncpDeviceConfig *device, uintptr_t deviceTag);
    int removeDevice(uint32_t deviceId);
    int changeDevice(const ZncpDeviceConfig *device);
    int control(uint32_t deviceId, int type, const void *parameters, uintptr_t controlTag);
    int receive(const void *datagram, unsigned length, uint32_t sourceAddress);

private:
    SwitchLibrary() = default;

    static int onOpened(int session, uint32_t deviceId);
    static int onEnded(int session, int reason);
    static int onBegin(int session, int kind);
    static int onTag(int session, int type, unsigned length, const unsigned char *payload, uint32_t status);
    static int onEnd(int session);
    static int lookUpKey(unsigned char key[16], uint32_t deviceId);
    static void onTimer(int handle, uint32_t argument);
    // What zncp_lib holds as its host: ours, forwarding to whichever host is attached now.
    static int forwardSend(void *, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port,
                           int reserved);
    static uint16_t forwardTimerStart(void *, unsigned milliseconds, ZncpTimerProc callback,
                                      uint32_t argument);
    static uint16_t forwardTimerRestart(void *, uint16_t handle, unsigned milliseconds);
    static uint16_t forwardTimerCancel(void *, uint16_t handle);

    void sessionLost(int session);
    void forgetTimersAndSessions();

    bool initialized_ = false;
    // zncp_lib can be initialised once per process; it stays attached to us across shut-downs.
    bool protocolAttached_ = false;
    ZncpHostConfig hostConfig_{};
    void *hostContext_ = nullptr;
    HostServices host_;
    DeviceTable table_;
    Poller poller_{host_, table_};
    DeviceControl control_{host_, table_, poller_};
};

}  // namespace zncph
