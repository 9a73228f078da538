#pragma once
#include <string>
#include <vector>

#include "lanlocator/devices/device_notify.h"
#include "lanlocator/framework/x_list_view.h"

class CDeviceManager;
class QLabel;
class CDeviceRecord;

// The devices as large icons. It follows every device record (a change reposts itself
// here and goes on to the main window and the two other views), tells them which device
// is current, and carries out add, delete, properties and the four device commands.
class CDeviceView : public XListView, public IDeviceNotifyTarget {
public:
    static constexpr int kWindowId = 107;
    static constexpr int kParamViewId = 108;
    static constexpr int kLogViewId = 109;
    static constexpr uint32_t kImages = 127;
    static constexpr int kImageSize = 48;
    static constexpr uint32_t kContextMenu = 128;
    // Current index while an item is deleted: selection changes then tell nobody.
    static constexpr int kDeleting = -2;

    enum Command : int {
        kCmdProperties = 40007,
        kCmdAdd = 40008,
        kCmdDelete = 40009,
        kCmdShutdown = 40021,
        kCmdRebootRecovery = 40022,
        kCmdRebootUpdate = 40023,
        kCmdRebootNormal = 40024,
    };

    // `owner` is the main window: it hears every selection and change too.
    CDeviceView(CDeviceManager &manager, XWnd *owner);
    ~CDeviceView() override;

    CDeviceRecord *currentDevice() const;
    int currentIndex() const { return current_; }
    CDeviceRecord *deviceAt(int item) const;
    int itemOf(const CDeviceRecord *record) const;

    // The image after `current` for a device in `state` (blinking states step through theirs).
    static int nextImage(int state, int current);

    void postDeviceNotify(const DeviceNotify &notify) override;
    intptr_t windowProc(const XMessage &message) override;
    intptr_t onCommand(QWidget *control, int code, int id) override;
    intptr_t onNotify(XNotifyHeader *header) override;

    void languageChanged(XApplication *application,
                         const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override;

protected:
    int onCreate() override;
    void onDestroy() override;

private:
    int appendItem(CDeviceRecord *record);
    void refreshItem(int item, bool nameToo);
    void selectionChanged(int item);
    // DN_* to the main window, the log view and the parameter view.
    void tellViews(int code, const CDeviceRecord *record);
    void addDevice();
    void deleteDevice(int item, bool ask);
    bool properties(int item);
    void deviceCommand(int id);
    void showContextMenu(int item, const QPoint &at);
    // The empty list says how to add the first device.
    void showEmptyHint();
    // The device's values in this window's words, into the parameter list its pane shows.
    void wordParameters(CDeviceRecord *record);

    CDeviceManager &manager_;
    XWnd *owner_;
    int current_ = -1;
    QLabel *emptyHint_ = nullptr;
};
