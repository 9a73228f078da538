#pragma once
#include <QIcon>
#include <memory>
#include <mutex>
#include <vector>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/shell/locator_frame.h"

class CDeviceRecord;
class CDeviceView;
class CDeviceLogView;
class CDeviceParamView;
class QSystemTrayIcon;
class XSplitter;
class XToolBar;

// The locator's main window: the device list on the left, the current device's parameters
// top right and its event log bottom right, with toolbar, status bar, menus and the tray
// icon. It owns the device manager and turns commands into calls on it or on the views.
class CMainWnd : public CLocatorFrame {
public:
    static constexpr int kVerticalSplitterId = 105;
    static constexpr int kHorizontalSplitterId = 106;
    static constexpr int kToolBarId = 59392;
    static constexpr uint32_t kIconDisconnected = 180;
    static constexpr uint32_t kIconConnected = 179;
    static constexpr uint32_t kTrayMenu = 112;
    static constexpr uint32_t kTrayTooltip = 103;
    static constexpr uint32_t WM_TRAY_NOTIFY = WM_USER + 1;

    enum Command : int {
        kCmdRestore = 40005,
        kCmdAutolog = 40006,
        kCmdProperties = 40007,
        kCmdAdd = 40008,
        kCmdDelete = 40009,
        kCmdClear = 40012,
        kCmdSave = 40013,
        kCmdClearFocused = 40014,
        kCmdClearLog = 40015,
        kCmdClearParameters = 40016,
        kCmdTray = 40017,
        kCmdToolBar = 40019,
        kCmdStatusBar = 40020,
        kCmdShutdown = 40021,
        kCmdRebootRecovery = 40022,
        kCmdRebootUpdate = 40023,
        kCmdRebootNormal = 40024,
        kCmdChangePassword = 40025,
        kCmdSaveParameters = 40026,
    };

    explicit CMainWnd(WindowOptions options);
    ~CMainWnd() override;

    // Starts the device manager, then creates and shows the window; false when either fails.
    bool createMainWindow() override;

    CDeviceManager *deviceManager() const { return manager_.get(); }
    CDeviceView *deviceView() const { return deviceView_.get(); }
    CDeviceLogView *logView() const { return logView_.get(); }
    XWnd *parameterView() const;
    XToolBar *toolBar() const { return toolBar_.get(); }
    CDeviceRecord *currentDevice() const { return current_; }
    bool inTray() const { return trayIcon_ != nullptr; }
    int leftView() const { return placement_.leftView; }
    int bottomView() const { return placement_.bottomView; }

    // What the idle pass does: command enabling (menu and toolbar) and check marks.
    void updateCommands();
    // Leaves the notification area (also the tray icon's left click).
    void restoreFromTray();

    intptr_t onCommand(QWidget *control, int code, int id) override;
    intptr_t onNotify(XNotifyHeader *header) override;
    intptr_t windowProc(const XMessage &message) override;
    void onSize(int type, int width, int height) override;
    void idle() override;
    void languageChanged(XApplication *application,
                         const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override;

protected:
    int onCreate() override;
    void onDestroy() override;
    // Without a stored placement: a size that shows every pane and the whole status bar.
    void fitFirstRun() override;

private:
    class PaneWatcher;
    class FocusKeeper;
    QSize firstRunSize() const;
    // Wide enough for the status bar's last part with the longest mode text.
    int statusBarWidthWanted() const;
    void createToolBar();
    void layoutPanes();
    intptr_t splitterNotify(XNotifyHeader *header);
    void showDeviceStatus();
    bool goToTray();
    void removeTrayIcon();
    void showTrayMenu();
    bool focusIn(const XWnd *view) const;
    void sendToView(XWnd *view, int id);
    void changePassword();
    void saveCurrent();
    // What became of the configuration file: told by the manager on any thread, shown here.
    void fileEventReported(const CDeviceManager::FileEvent &event);
    void showFileEvents();
    void showFileEvent(const CDeviceManager::FileEvent &event);

    // Receives the file events posted from other threads; outlives the device thread.
    std::unique_ptr<QObject> fileEventTarget_;
    std::unique_ptr<FocusKeeper> focusKeeper_;
    std::mutex fileEventsLock_;
    std::vector<CDeviceManager::FileEvent> fileEvents_;
    // Its thread is stopped before the views go (onDestroy); deleted after them.
    std::unique_ptr<CDeviceManager> manager_;
    std::unique_ptr<XSplitter> verticalSplitter_;
    std::unique_ptr<XSplitter> horizontalSplitter_;
    std::unique_ptr<CDeviceParamView> paramView_;
    std::unique_ptr<CDeviceLogView> logView_;
    std::unique_ptr<CDeviceView> deviceView_;
    std::unique_ptr<XToolBar> toolBar_;
    QSystemTrayIcon *trayIcon_ = nullptr;
    QIcon iconDisconnected_;
    QIcon iconConnected_;
    CDeviceRecord *current_ = nullptr;
};
