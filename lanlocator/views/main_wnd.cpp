#include "lanlocator/views/main_wnd.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/framework/x_application.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_splitter.h"
#include "lanlocator/framework/x_tool_bar.h"
#include "lanlocator/shell/authorization_dialog.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_notify_message.h"
#include "lanlocator/views/device_param_view.h"
#include "lanlocator/views/device_view.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"
#include "qscrt/inet_addr.h"

namespace {

constexpr int kSplitterSize = 4;
// Drags stop this far from the edges; the log view keeps at least this much.
constexpr int kSplitterMinimum = 50;
constexpr int kVerticalSplitterMargin = 50;
constexpr int kHorizontalSplitterMargin = 60;
constexpr int kMinimumRightWidth = 150;
constexpr int kMinimumTopHeight = 200;
constexpr int kToolImageSize = 48;
constexpr uint32_t kToolImagesNormal = 111;
constexpr uint32_t kToolImagesHot = 110;
constexpr uint32_t kToolImagesDisabled = 135;
constexpr int kOnePartEdge = 3800;
const std::vector<int> kThreePartEdges{300, 400, 3800};
constexpr uint32_t kSecondsLeftText = 107;
constexpr uint32_t kModeLabel = 277;
constexpr int kMsPerSecond = 1000;

uint32_t stateText(int state)
{
    static constexpr uint32_t kTexts[] = {296, 302, 297, 299, 298, 300, 301};
    return state >= 0 && state < 7 ? kTexts[state] : 295;
}

uint32_t modeText(uint32_t mode)
{
    switch (mode) {
    case 1:
        return 278;
    case 3:
        return 279;
    case 4:
        return 280;
    default:
        return 281;
    }
}

// Signed difference of tick counts, so the wrap of the counter does no harm.
uint32_t secondsLeft(uint32_t deadline)
{
    const auto left = static_cast<int32_t>(deadline - platform::tickCount());
    return left > 0 ? static_cast<uint32_t>((left + kMsPerSecond - 1) / kMsPerSecond) : 0;
}

}  // namespace

// Lays the panes out whenever the client area changes size.
class CMainWnd::PaneWatcher : public QObject {
public:
    PaneWatcher(CMainWnd *window, QObject *parent) : QObject(parent), window_(window) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            window_->layoutPanes();
        return false;
    }

private:
    CMainWnd *window_;
};

CMainWnd::CMainWnd(WindowOptions options) : CLocatorFrame(std::move(options))
{
}

CMainWnd::~CMainWnd()
{
    if (handle())
        destroyWindow();
    // The device thread may be inside a change callback it fetched before the views cleared
    // theirs: the view objects stay until the manager has stopped it.
    manager_.reset();
}

bool CMainWnd::createMainWindow()
{
    std::string directory = options().workDirectory;
    if (directory.empty())
        directory = xApp() ? xApp()->programDirectory() : std::string(".");
    manager_ = std::make_unique<CDeviceManager>();
    manager_->setWorkDirectory(directory);
    manager_->setBroadcastTarget(options().broadcastAddress, options().broadcastPort);
    if (!manager_->start()) {
        const uint32_t error = platform::lastError();
        QString text = QString::fromUtf8(platform::errorText(error));
        if (text.isEmpty())
            text = QString::number(error);
        xMessageBox(nullptr, text, QString(), MbIcon::Error);
        return false;
    }
    return CLocatorFrame::createMainWindow();
}

int CMainWnd::onCreate()
{
    if (CLocatorFrame::onCreate() != 0)
        return -1;
    iconDisconnected_ = xres::loadIcon(kIconDisconnected, module_);
    iconConnected_ = xres::loadIcon(kIconConnected, module_);
    verticalSplitter_ = std::make_unique<XSplitter>(XSplitter::kVertical);
    horizontalSplitter_ = std::make_unique<XSplitter>(XSplitter::kHorizontal);
    paramView_ = std::make_unique<CDeviceParamView>();
    logView_ = std::make_unique<CDeviceLogView>();
    deviceView_ = std::make_unique<CDeviceView>(*manager_, this);
    if (!verticalSplitter_->create(this, kVerticalSplitterId) ||
        !horizontalSplitter_->create(this, kHorizontalSplitterId) ||
        !paramView_->create(this, CDeviceParamView::kWindowId) ||
        !logView_->create(this, CDeviceLogView::kWindowId) ||
        !deviceView_->create(this, CDeviceView::kWindowId))
        return -1;
    createToolBar();
    toolBar_->handle()->setVisible(placement_.toolBar != 0);
    childParent()->installEventFilter(new PaneWatcher(this, childParent()));
    // Focus given to the window goes on to the device list.
    handle()->setFocusProxy(deviceView_->handle());
    showDeviceStatus();
    layoutPanes();
    return 0;
}

void CMainWnd::createToolBar()
{
    toolBar_ = std::make_unique<XToolBar>();
    if (!toolBar_->create(this, kToolBarId))
        return;
    toolBar_->setImageLists(xres::loadBitmap(kToolImagesNormal, module_),
                            xres::loadBitmap(kToolImagesHot, module_),
                            xres::loadBitmap(kToolImagesDisabled, module_), kToolImageSize);
    constexpr uint8_t kSep = XToolButton::kSeparator;
    toolBar_->addButtons({{0, kCmdAdd},
                          {4, kCmdProperties},
                          {2, kCmdDelete},
                          {0, 0, 0, kSep},
                          {3, kCmdRebootRecovery},
                          {6, kCmdRebootUpdate},
                          {0, 0, 0, kSep},
                          {1, kCmdRebootNormal},
                          {5, kCmdShutdown}});
    toolBar_->setTooltips({{kCmdAdd, 221},
                           {kCmdProperties, 105},
                           {kCmdDelete, 223},
                           {kCmdRebootRecovery, 104},
                           {kCmdRebootUpdate, 225},
                           {kCmdRebootNormal, 227},
                           {kCmdShutdown, 274}});
}

XWnd *CMainWnd::parameterView() const
{
    return childObject(CDeviceView::kParamViewId);
}

void CMainWnd::layoutPanes()
{
    QWidget *client = childParent();
    if (!client || !deviceView_ || !deviceView_->handle())
        return;
    const int width = client->width();
    const int height = client->height();
    const int left = placement_.leftView;
    const int bottom = placement_.bottomView;
    const int rightX = left + kSplitterSize;
    const int rightWidth = std::max(0, width - rightX);
    const int topHeight = std::max(0, height - bottom - kSplitterSize);
    deviceView_->handle()->setGeometry(0, 0, left, height);
    verticalSplitter_->handle()->setGeometry(left, 0, kSplitterSize, height);
    if (XWnd *parameters = parameterView())
        parameters->handle()->setGeometry(rightX, 0, rightWidth, topHeight);
    horizontalSplitter_->handle()->setGeometry(rightX, topHeight, rightWidth, kSplitterSize);
    logView_->handle()->setGeometry(rightX, topHeight + kSplitterSize, rightWidth, bottom);
    handle()->setMinimumSize(left + kMinimumRightWidth, bottom + kMinimumTopHeight);
}

intptr_t CMainWnd::splitterNotify(XNotifyHeader *header)
{
    const auto *notify = reinterpret_cast<const XSplitterNotify *>(header);
    QWidget *client = childParent();
    const bool vertical = header->idFrom == static_cast<uintptr_t>(kVerticalSplitterId);
    const int position = vertical ? notify->x : notify->y;
    const int limit =
        vertical ? client->width() - kVerticalSplitterMargin : client->height() - kHorizontalSplitterMargin;
    if (header->code == XSplitter::kTracking)
        return position <= kSplitterMinimum || position >= limit ? 1 : 0;
    if (vertical)
        placement_.leftView = notify->x;
    else
        placement_.bottomView = client->height() - (notify->y + kSplitterSize);
    layoutPanes();
    return 0;
}

intptr_t CMainWnd::onNotify(XNotifyHeader *header)
{
    if (header && (header->idFrom == static_cast<uintptr_t>(kVerticalSplitterId) ||
                   header->idFrom == static_cast<uintptr_t>(kHorizontalSplitterId)))
        return splitterNotify(header);
    return CLocatorFrame::onNotify(header);
}

intptr_t CMainWnd::windowProc(const XMessage &message)
{
    if (message.message == WM_DEVICE_NOTIFY) {
        const DeviceNotify notify = deviceNotifyOf(message);
        auto *record = static_cast<CDeviceRecord *>(const_cast<void *>(notify.subject));
        switch (notify.code) {
        case DN_SELECTED:
            current_ = record;
            showDeviceStatus();
            break;
        case DN_DESELECTED:
            current_ = nullptr;
            showDeviceStatus();
            break;
        case DN_DEVICE_CHANGED:
            if (record && record == current_)
                showDeviceStatus();
            break;
        default:
            break;
        }
        return 0;
    }
    if (message.message == WM_TRAY_NOTIFY) {
        const auto reason = static_cast<QSystemTrayIcon::ActivationReason>(message.lParam);
        if (reason == QSystemTrayIcon::Trigger)
            restoreFromTray();
        else if (reason == QSystemTrayIcon::Context)
            showTrayMenu();
        return 0;
    }
    return CLocatorFrame::windowProc(message);
}

void CMainWnd::showDeviceStatus()
{
    XStatusBar *bar = statusBar();
    if (!bar)
        return;
    if (!current_) {
        bar->setSimple(true);
        bar->setSimpleText(QString());
        return;
    }
    int state;
    bool pending;
    uint32_t deadline;
    uint32_t address;
    uint32_t mode;
    {
        std::lock_guard<std::recursive_mutex> lock(current_->lock);
        state = current_->state;
        pending = current_->pendingCommand != nullptr;
        deadline = current_->commandDeadline;
        address = current_->lastAddress;
        mode = current_->reported.mode;
    }
    const bool online = state >= kStateOnline;
    // The parts are rebuilt only when their number changes: devices report every second.
    const int parts = online ? static_cast<int>(kThreePartEdges.size()) : 1;
    if (bar->partCount() != parts)
        bar->setParts(online ? kThreePartEdges : std::vector<int>{kOnePartEdge});
    if (bar->isSimple())
        bar->setSimple(false);
    bar->setIcon(0, online ? iconConnected_ : iconDisconnected_);
    QString text = xres::loadString(stateText(state), module_);
    if (pending && online)
        text += xres::formatString(kSecondsLeftText, secondsLeft(deadline));
    bar->setText(0, text);
    if (!online)
        return;
    char dotted[INETADDR_STR_SIZE] = {};
    bar->setText(1, address ? QString::fromLatin1(inetaddr_to_str(address, dotted)) : QString());
    bar->setText(2, xres::loadString(kModeLabel, module_) + ": " + xres::loadString(modeText(mode), module_));
}

bool CMainWnd::focusIn(const XWnd *view) const
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *window = view ? view->handle() : nullptr;
    return focus && window && (focus == window || window->isAncestorOf(focus));
}

void CMainWnd::updateCommands()
{
    bool hasLog = false;
    bool hasParameters = false;
    bool commandable = false;
    if (current_) {
        {
            std::lock_guard<std::recursive_mutex> lock(current_->lock);
            commandable = current_->state == kStateOnline && !current_->pendingCommand;
        }
        eventlog::LogLock lock(current_->eventLog);
        hasLog = current_->eventLog.count() > 0;
        hasParameters = current_->parameterList.count() > 0;
    }
    const bool inLog = focusIn(logView_.get());
    const bool inParameters = focusIn(parameterView());
    const std::pair<int, bool> states[] = {
        {kCmdProperties, current_ != nullptr},
        {kCmdDelete, current_ != nullptr},
        {kCmdShutdown, commandable},
        {kCmdRebootRecovery, commandable},
        {kCmdRebootUpdate, commandable},
        {kCmdRebootNormal, commandable},
        {kCmdClearLog, hasLog},
        {kCmdClearParameters, hasParameters},
        {kCmdSave, hasLog && inLog},
        {kCmdClearFocused, (inParameters && hasParameters) || (inLog && hasLog)},
    };
    for (const auto &[id, enabled] : states) {
        enableCommand(id, enabled);
        if (toolBar_)
            toolBar_->enableButton(id, enabled);
    }
    checkCommand(kCmdTray, placement_.tray != 0);
    checkCommand(kCmdToolBar, toolBar_ && toolBar_->handle() && !toolBar_->handle()->isHidden());
    checkCommand(kCmdStatusBar, statusBar() && statusBar()->handle() && !statusBar()->handle()->isHidden());
}

void CMainWnd::idle()
{
    updateCommands();
    CLocatorFrame::idle();
}

void CMainWnd::sendToView(XWnd *view, int id)
{
    if (view)
        view->sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0);
}

intptr_t CMainWnd::onCommand(QWidget *control, int code, int id)
{
    if (control)
        return CLocatorFrame::onCommand(control, code, id);
    switch (id) {
    case kCmdRestore:
        restoreFromTray();
        return 0;
    case kCmdAutolog:
        sendToView(logView_.get(), id);
        return 0;
    case kCmdProperties:
    case kCmdAdd:
    case kCmdDelete:
    case kCmdShutdown:
    case kCmdRebootRecovery:
    case kCmdRebootUpdate:
    case kCmdRebootNormal:
        sendToView(deviceView_.get(), id);
        return 0;
    case kCmdSave:
        if (focusIn(logView_.get()))
            sendToView(logView_.get(), kCmdSave);
        else if (focusIn(parameterView()))
            sendToView(parameterView(), kCmdSave);
        return 0;
    case kCmdClear:
    case kCmdClearFocused:
        if (focusIn(logView_.get()))
            sendToView(logView_.get(), kCmdClear);
        else if (focusIn(parameterView()))
            sendToView(parameterView(), kCmdClear);
        return 0;
    case kCmdClearLog:
        sendToView(logView_.get(), kCmdClear);
        return 0;
    case kCmdClearParameters:
        sendToView(parameterView(), kCmdClear);
        return 0;
    case kCmdTray:
        placement_.tray = placement_.tray ? 0 : 1;
        return 0;
    case kCmdToolBar:
        placement_.toolBar = toolBar_->handle()->isHidden() ? 1 : 0;
        toolBar_->handle()->setVisible(placement_.toolBar != 0);
        return 0;
    case kCmdStatusBar:
        statusBar()->handle()->setVisible(statusBar()->handle()->isHidden());
        return 0;
    case kCmdChangePassword:
        changePassword();
        return 0;
    default:
        return CLocatorFrame::onCommand(control, code, id);
    }
}

void CMainWnd::changePassword()
{
    if (!runLoginDialog(handle(), authorization_dialog::kLogin))
        return;
    if (!runLoginDialog(handle(), authorization_dialog::kSetPassword))
        return;
    // The file is sealed with the login: write it again under the new one.
    if (!manager_->writeConfiguration())
        xMessageBox(handle(), QString::fromUtf8(platform::errorText(platform::lastError())), QString(),
                    MbIcon::Error);
}

void CMainWnd::onSize(int type, int width, int height)
{
    CLocatorFrame::onSize(type, width, height);
    if (type == static_cast<int>(SIZE_MINIMIZED) && placement_.tray && !trayIcon_)
        goToTray();
}

bool CMainWnd::goToTray()
{
    // Without a notification area the window stays minimised as usual.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    trayIcon_ = new QSystemTrayIcon(xres::loadIcon(kAppIcon, module_), handle());
    trayIcon_->setToolTip(xres::loadString(kTrayTooltip, module_));
    QObject::connect(trayIcon_, &QSystemTrayIcon::activated, handle(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         sendMessage(WM_TRAY_NOTIFY, 1, static_cast<intptr_t>(reason));
                     });
    trayIcon_->show();
    if (!trayIcon_->isVisible()) {
        removeTrayIcon();
        return false;
    }
    // Hidden once the minimise has run its course.
    QTimer::singleShot(0, handle(), [this] {
        if (trayIcon_)
            handle()->hide();
    });
    return true;
}

void CMainWnd::removeTrayIcon()
{
    if (!trayIcon_)
        return;
    trayIcon_->hide();
    trayIcon_->deleteLater();
    trayIcon_ = nullptr;
}

void CMainWnd::restoreFromTray()
{
    removeTrayIcon();
    handle()->showNormal();
    handle()->raise();
    handle()->activateWindow();
}

void CMainWnd::showTrayMenu()
{
    handle()->raise();
    handle()->activateWindow();
    std::unique_ptr<QMenu> menu(xres::loadPopupMenu(
        kTrayMenu, 0, handle(), [this](int id) { sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0); },
        module_));
    if (menu)
        menu->exec(QCursor::pos());
}

void CMainWnd::onDestroy()
{
    removeTrayIcon();
    CLocatorFrame::onDestroy();
}

void CMainWnd::languageChanged(XApplication *application,
                               const std::shared_ptr<const resources::CResourceModule> &module,
                               uint16_t language)
{
    CLocatorFrame::languageChanged(application, module, language);
    iconDisconnected_ = xres::loadIcon(kIconDisconnected, module_);
    iconConnected_ = xres::loadIcon(kIconConnected, module_);
    showDeviceStatus();
    updateCommands();
}
