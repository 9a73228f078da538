/*
 * Posts a device-changed or log-changed notification to the view target passed as the callback's
 * data, and does nothing when that data is zero.
 */
#include "lanlocator/devices/device_notify.h"

void postDeviceChanged(CDeviceRecord *record, uintptr_t target)
{
    if (target)
        reinterpret_cast<IDeviceNotifyTarget *>(target)->postDeviceNotify(
            {DN_DEVICE_CHANGED, nullptr, record});
}

void postLogChanged(eventlog::CBaseEventLog *log, uintptr_t target)
{
    if (target)
        reinterpret_cast<IDeviceNotifyTarget *>(target)->postDeviceNotify({DN_LOG_CHANGED, nullptr, log});
}
