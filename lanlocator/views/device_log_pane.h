#pragma once
#include <string>

#include "lanlocator/devices/device_notify.h"
#include "lanlocator/framework/x_wnd.h"

class CDeviceRecord;
namespace eventlog {
class CBaseEventLog;
}

// A pane that follows one log of the current device: DN_SELECTED attaches it to the
// device's log and installs the log's change callback (under the log's lock, so no change
// reaches a pane that has left), DN_DESELECTED and destruction detach it, and changes of
// the attached log arrive as logChanged() on the window's thread.
class CDeviceLogPane : public XWnd, public IDeviceNotifyTarget {
public:
    ~CDeviceLogPane() override;

    CDeviceRecord *attachedDevice() const { return device_; }

    // From the device layer's threads: queued for the window.
    void postDeviceNotify(const DeviceNotify &notify) override;
    intptr_t windowProc(const XMessage &message) override;

protected:
    // The log of `device` this pane shows.
    virtual eventlog::CBaseEventLog &logOf(CDeviceRecord &device) const = 0;
    // Called with the log's lock held: just attached; about to detach; the log changed.
    virtual void attached() = 0;
    virtual void detaching() = 0;
    virtual void logChanged() = 0;

    // The attached log, or null.
    eventlog::CBaseEventLog *log() const { return log_; }
    std::string deviceName() const;
    void detach();
    void onDestroy() override;

private:
    void attach(CDeviceRecord *device);

    CDeviceRecord *device_ = nullptr;
    eventlog::CBaseEventLog *log_ = nullptr;
};
