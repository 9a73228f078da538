#pragma once
#include <cstdint>

class CDeviceRecord;
namespace eventlog {
class CBaseEventLog;
}

// The private message by which the device layer and the views tell one another of
// changes. The device layer only ever posts it, from whatever thread made the change;
// a window (or the console) receives it on its own thread.
inline constexpr unsigned WM_DEVICE_NOTIFY = 1124;

enum DeviceNotifyCode : int {
    DN_SELECTED = 1,
    DN_DESELECTED = 2,
    DN_LOG_CHANGED = 3,     // subject: the log that changed
    DN_DEVICE_CHANGED = 4,  // subject: the device record
};

struct DeviceNotify {
    int code = 0;
    const void *sender = nullptr;
    const void *subject = nullptr;
};

// Whatever shows devices: queues a notification for its own thread. Called from
// any thread; must not block nor call back into the device layer.
class IDeviceNotifyTarget {
public:
    virtual void postDeviceNotify(const DeviceNotify &notify) = 0;

protected:
    ~IDeviceNotifyTarget() = default;
};

// Change callbacks that post to a target given as the callback's data.
void postDeviceChanged(CDeviceRecord *record, uintptr_t target);
void postLogChanged(eventlog::CBaseEventLog *log, uintptr_t target);
