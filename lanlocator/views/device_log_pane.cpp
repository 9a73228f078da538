/*
 * Binds a window to one log of the selected device. DeviceNotify messages are posted from device
 * threads and handled in windowProc on the window's thread. DN_SELECTED attaches, DN_DESELECTED
 * detaches, and DN_LOG_CHANGED calls logChanged while the log's lock is held. attach and detach
 * install and clear the log's change callback under that same lock, so the subclass hooks run
 * while the log cannot change under them.
 */
#include "lanlocator/views/device_log_pane.h"

#include "lanlocator/devices/device_record.h"
#include "lanlocator/views/device_notify_message.h"

CDeviceLogPane::~CDeviceLogPane()
{
    // Normally detached when the window went; never leave a callback behind.
    if (log_) {
        // log_ is still set here only when detach did not run.
        eventlog::LogLock lock(*log_);
        log_->setChangeCallback(nullptr, 0);
    }
}

std::string CDeviceLogPane::deviceName() const
{
    if (!device_)
        return {};
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    return device_->config.name;
}

void CDeviceLogPane::postDeviceNotify(const DeviceNotify &notify)
{
    ::postDeviceNotify(this, notify);
}

intptr_t CDeviceLogPane::windowProc(const XMessage &message)
{
    if (message.message != WM_DEVICE_NOTIFY)
        return XWnd::windowProc(message);
    const DeviceNotify notify = deviceNotifyOf(message);
    switch (notify.code) {
    case DN_SELECTED:
        // For DN_SELECTED, the subject carries the device record.
        attach(static_cast<CDeviceRecord *>(const_cast<void *>(notify.subject)));
        break;
    case DN_DESELECTED:
        detach();
        break;
    case DN_LOG_CHANGED:
        // A change posted before a detach may arrive afterwards: only the attached log counts.
        if (device_ && notify.subject == static_cast<const void *>(log())) {
            eventlog::LogLock lock(*log());
            logChanged();
        }
        break;
    default:
        break;
    }
    return 0;
}

void CDeviceLogPane::attach(CDeviceRecord *device)
{
    // Any previous log is detached first, so a change of selection never leaves the old log's
    // callback installed. A null device, or a pane with no window yet, ends up detached.
    detach();
    if (!device || !handle())
        return;
    device_ = device;
    log_ = &logOf(*device);
    eventlog::LogLock lock(*log_);
    attached();
    // The callback is installed after attached(), under the same lock, so no change can slip
    // between the lines attached() loaded and the first notification. The pane passes itself as
    // the callback's context, cast to an integer.
    log()->setChangeCallback(postLogChanged,
                             reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
}

void CDeviceLogPane::detach()
{
    if (!device_)
        return;
    {
        eventlog::LogLock lock(*log());
        log()->setChangeCallback(nullptr, 0);
        detaching();
    }
    // The pointers are cleared only after the lock's scope has closed, because the guard was built
    // on the log that log() gives.
    device_ = nullptr;
    log_ = nullptr;
}

void CDeviceLogPane::onDestroy()
{
    // Detaching comes before the base destroy, so detaching() still runs while the window exists.
    detach();
    XWnd::onDestroy();
}
