#pragma once
#include <cstdint>

#include "zncp_switches/device_table.h"
#include "zncp_switches/host_services.h"

namespace zncph {

// Period used when the host gives none.
inline constexpr uint32_t kDefaultPeriodMs = 3000;

// Polls a device for its seven parameters every period in its own session and turns
// the replies into parameter reports and link events.
class Poller {
public:
    Poller(HostServices &host, DeviceTable &table) : host_(host), table_(table) {}

    int poll(DeviceEntry &entry);
    // Every control command ends here, whatever its outcome.
    void backToPolling(DeviceEntry &entry);
    void onTimeout(DeviceEntry &entry);

    int onBegin(DeviceEntry &entry, int kind);
    int onTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload, uint32_t status);
    int onEnd(DeviceEntry &entry);

private:
    HostServices &host_;
    DeviceTable &table_;
};

}  // namespace zncph
