/*
 * Builds and runs the locator's main window: a device list on the left, with the parameter table
 * over the event log on the right, split by a draggable vertical and a horizontal splitter.
 * createMainWindow() starts the device manager first, and the window is created only if that
 * succeeds; onCreate() then makes the panes, tool bar and helpers. Pane sizes live in placement_
 * and layoutPanes() applies them on every resize and splitter drop. Device selections arrive as
 * window messages and drive the status display. File events from the manager may come from another
 * thread: they are queued under a mutex and shown later on the GUI thread. onDestroy() stops and
 * writes the manager before the views go.
 */
#include "lanlocator/views/main_wnd.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QToolBar>
#include <QWidget>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/framework/x_application.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_splitter.h"
#include "lanlocator/framework/x_status_bar.h"
#include "lanlocator/framework/x_tool_bar.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/storage/whole_file.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_notify_message.h"
#include "lanlocator/views/device_param_view.h"
#include "lanlocator/views/device_view.h"
#include "lanlocator/views/log_save_dialog.h"
#include "platform/last_error.h"

namespace {

// Thickness in pixels of both splitter bars.
constexpr int kSplitterSize = 4;
// Drags stop this far from the edges; the log view keeps at least this much.
constexpr int kSplitterMinimum = 50;
// A vertical drag stops this many pixels before the client's right edge.
constexpr int kVerticalSplitterMargin = 50;
// A horizontal drag stops this many pixels before the client's bottom edge.
constexpr int kHorizontalSplitterMargin = 60;
constexpr int kMinimumRightWidth = 150;
constexpr int kMinimumTopHeight = 200;
constexpr int kToolImageSize = 48;
constexpr uint32_t kToolImagesNormal = 111;
constexpr uint32_t kToolImagesHot = 110;
constexpr uint32_t kToolImagesDisabled = 135;
// A first run shows this many parameter rows and keeps this far from the work area's edges.
constexpr int kFirstRunParameterRows = 10;
constexpr int kFirstRunMargin = 20;
// The value column of a first run holds a MAC address whole.
const char *const kWidestValue = "00:00:00:00:00:00";
constexpr int kValueCellPadding = 16;
// The pane that has the keyboard shows it by its frame; the frame keeps its width either way.
const char *const kPaneFocusRing =
    "QAbstractItemView[pane=\"true\"] { border: 1px solid palette(mid); padding: 1px; }"
    "QAbstractItemView[pane=\"true\"]:focus { border: 2px solid palette(highlight); "
    "padding: 0px; }";

}  // namespace

// Lays the panes out whenever the client area changes size.
class CMainWnd::PaneWatcher : public QObject {
public:
    PaneWatcher(CMainWnd *window, QObject *parent) : QObject(parent), window_(window) {}

protected:
    // Returns false so the resize still reaches the client area.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            window_->layoutPanes();
        return false;
    }

private:
    CMainWnd *window_;
};

// Gives the activation and the keyboard back to the window, where it was, when a dialog over it
// closes and nothing else took them.
class CMainWnd::FocusKeeper : public QObject {
public:
    // Watches the whole application, because dialogs are separate top-level widgets.
    explicit FocusKeeper(QWidget *window) : window_(window)
    {
        qApp->installEventFilter(this);
        // Remembers the last widget inside the main window that took focus, so giveBack() can
        // return the keyboard there.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && window_ && now->window() == window_)
                lastFocus_ = now;
        });
    }
    ~FocusKeeper() override { qApp->removeEventFilter(this); }
    FocusKeeper(const FocusKeeper &) = delete;
    FocusKeeper &operator=(const FocusKeeper &) = delete;

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && target->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(target);
            // Only dialogs other than the main window count; the give-back is queued so it runs
            // after the hide and any activation change have been processed.
            if (widget->isWindow() && widget != window_ && widget->windowType() == Qt::Dialog)
                QMetaObject::invokeMethod(this, &FocusKeeper::giveBack, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void giveBack()
    {
        // Does nothing while the window is hidden or minimized, or while another modal dialog is
        // still up.
        if (!window_ || !window_->isVisible() || window_->isMinimized() || QApplication::activeModalWidget())
            return;
        // A window that is gone may still be named active for a moment.
        QWidget *active = QApplication::activeWindow();
        if (active && active != window_ && active->isVisible())
            return;
        window_->activateWindow();
        if (lastFocus_ && lastFocus_->isVisible() && lastFocus_->isEnabled())
            lastFocus_->setFocus(Qt::ActiveWindowFocusReason);
    }

    // QPointer members become null when their widget is destroyed, so a stale window or focus
    // widget is never used.
    QPointer<QWidget> window_;
    QPointer<QWidget> lastFocus_;
};

CMainWnd::CMainWnd(WindowOptions options)
    : CLocatorFrame(std::move(options)), fileEventTarget_(std::make_unique<QObject>())
{
}

CMainWnd::~CMainWnd()
{
    if (handle())
        destroyWindow();
    // The manager is released only after the window and its views are gone.
    manager_.reset();
}

bool CMainWnd::createMainWindow()
{
    std::string directory = options().workDirectory;
    // Falls back to the program directory, or to "." without an application object.
    if (directory.empty())
        directory = xApp() ? xApp()->programDirectory() : std::string(".");
    manager_ = std::make_unique<CDeviceManager>();
    manager_->setWorkDirectory(directory);
    setLogSaveDirectory(directory);
    manager_->setLogDirectory(options().logDirectory);
    manager_->setBroadcastTarget(options().broadcastAddress, options().broadcastPort);
    // The listener may be called from the device thread; fileEventReported() moves the event to
    // the GUI thread.
    manager_->setFileListener([this](const CDeviceManager::FileEvent &event) { fileEventReported(event); });
    if (!manager_->start()) {
        // A configuration that cannot be read gets its own message and stops creation before the
        // window exists.
        if (const int readError = manager_->configurationReadError()) {
            showUnreadableConfiguration(manager_->configurationPath(), readError);
            return false;
        }
        const uint32_t error = platform::lastError();
        QString text = QString::fromUtf8(platform::errorText(error));
        // When the platform has no text for the error, its number is shown instead.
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
    // Both connection icons are loaded from the current module; languageChanged() reloads them.
    iconDisconnected_ = xres::loadIcon(kIconDisconnected, module_);
    iconConnected_ = xres::loadIcon(kIconConnected, module_);
    verticalSplitter_ = std::make_unique<XSplitter>(XSplitter::kVertical);
    horizontalSplitter_ = std::make_unique<XSplitter>(XSplitter::kHorizontal);
    paramView_ = std::make_unique<CDeviceParamView>();
    logView_ = std::make_unique<CDeviceLogView>();
    deviceView_ = std::make_unique<CDeviceView>(*manager_, this);
    // Any child that fails to create makes onCreate() return -1.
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
    // The "pane" property is what the kPaneFocusRing style sheet selects on.
    for (QWidget *pane : {deviceView_->handle(), paramView_->handle(), logView_->handle()})
        pane->setProperty("pane", true);
    childParent()->setStyleSheet(QString::fromLatin1(kPaneFocusRing));
    focusKeeper_ = std::make_unique<FocusKeeper>(handle());
    // Shows the status for no selected device, since current_ is not yet set.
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

QSize CMainWnd::firstRunSize() const
{
    // Panes: the device list, then the parameter table with both columns whole.
    int parametersWidth = 0;
    int parametersHeight = 0;
    // Column 1 is widened to hold a full MAC address plus padding; the vertical scroll bar width
    // is included so both columns stay whole.
    if (QTableWidget *table = paramView_ ? paramView_->table() : nullptr) {
        const int frame = 2 * table->frameWidth();
        const int value = std::max(table->columnWidth(1),
                                   table->fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestValue)) +
                                       kValueCellPadding);
        parametersWidth = table->columnWidth(0) + value + frame +
                          table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
        parametersHeight = table->horizontalHeader()->sizeHint().height() +
                           kFirstRunParameterRows * table->verticalHeader()->defaultSectionSize() + frame;
    }
    // For example, leftView 200 and a 300-pixel table give 200 + 4 + 300 = 504; at least 150 is
    // always kept for the right side.
    const int panesWidth =
        placement_.leftView + kSplitterSize + std::max(kMinimumRightWidth, parametersWidth);
    int width = std::max(panesWidth, statusBarWidthWanted());
    // The top pane gets at least 200 pixels, then the splitter and the saved log height are added.
    int height = std::max(kMinimumTopHeight, parametersHeight) + kSplitterSize + placement_.bottomView;
    if (QMenuBar *menu = mainWindow()->menuBar()) {
        width = std::max(width, menu->sizeHint().width());
        height += menu->sizeHint().height();
    }
    // The tool bar and status bar add height only while they are shown.
    if (toolBar_ && toolBar_->toolBar() && !toolBar_->handle()->isHidden()) {
        width = std::max(width, toolBar_->toolBar()->sizeHint().width());
        height += toolBar_->toolBar()->sizeHint().height();
    }
    if (statusBar() && statusBar()->handle() && !statusBar()->handle()->isHidden())
        height += statusBar()->handle()->sizeHint().height();
    return {width, height};
}

void CMainWnd::fitFirstRun()
{
    // Never smaller than the window's minimum size, which layoutPanes() sets.
    QSize size = firstRunSize().expandedTo(handle()->minimumSize());
    QPoint at = handle()->pos();
    if (const QScreen *screen = handle()->screen()) {
        const QRect area = screen->availableGeometry().adjusted(kFirstRunMargin, kFirstRunMargin,
                                                                -kFirstRunMargin, -kFirstRunMargin);
        // On a 1920-wide screen the usable area runs from 20 to 1899; a 600-wide window at x 1500
        // moves to 1900 - 600 = 1300, and one at x 5 moves to 20.
        size = size.boundedTo(area.size());
        // The default place, moved in as far as the size needs.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    }
    handle()->setGeometry(QRect(at, size));
}

XWnd *CMainWnd::parameterView() const
{
    return childObject(CDeviceView::kParamViewId);
}

// With a 800x600 client, left 200 and bottom 150: the device list gets 0,0 200x600; the splitter
// sits at x 200; the right side starts at 204 and is 596 wide; the parameters are 446 high, the
// horizontal splitter is at y 446 and the log is at y 450, 150 high.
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
    // The parameter pane is looked up by id on each layout, and is skipped while there is none.
    if (XWnd *parameters = parameterView())
        parameters->handle()->setGeometry(rightX, 0, rightWidth, topHeight);
    horizontalSplitter_->handle()->setGeometry(rightX, topHeight, rightWidth, kSplitterSize);
    logView_->handle()->setGeometry(rightX, topHeight + kSplitterSize, rightWidth, bottom);
    // The minimum size keeps 150 pixels for the right side and 200 for the top pane.
    handle()->setMinimumSize(left + kMinimumRightWidth, bottom + kMinimumTopHeight);
}

intptr_t CMainWnd::splitterNotify(XNotifyHeader *header)
{
    // Only notifications from the two splitter ids arrive here (onNotify routes them), so the
    // header is read as a splitter notification.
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
        // The notification's subject is the device record.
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
            // Changes to devices other than the selected one don't touch the status display.
            if (record && record == current_)
                showDeviceStatus();
            break;
        default:
            break;
        }
        return 0;
    }
    if (message.message == WM_TRAY_NOTIFY) {
        // The tray message carries the Qt activation reason in lParam; a click restores the
        // window, while a context request opens the tray menu.
        const auto reason = static_cast<QSystemTrayIcon::ActivationReason>(message.lParam);
        if (reason == QSystemTrayIcon::Trigger)
            restoreFromTray();
        else if (reason == QSystemTrayIcon::Context)
            showTrayMenu();
        return 0;
    }
    return CLocatorFrame::windowProc(message);
}

void CMainWnd::idle()
{
    // Command states are refreshed on every idle pass, before the base class's idle work.
    updateCommands();
    CLocatorFrame::idle();
}

void CMainWnd::onSize(int type, int width, int height)
{
    CLocatorFrame::onSize(type, width, height);
    // Minimizing goes to the tray only when the placement asks for it and no tray icon exists yet.
    if (type == static_cast<int>(SIZE_MINIMIZED) && placement_.tray && !trayIcon_)
        goToTray();
}

void CMainWnd::onDestroy()
{
    // Before any view goes: a change callback the device thread is running posts to a view.
    if (manager_) {
        manager_->setFileListener(nullptr);
        // The listener is cleared first, so a failed final write is shown directly instead of
        // being queued to a window that is going away.
        if (!manager_->stopAndWrite())
            showFileEvent({CDeviceManager::FileEvent::kWriteFailed, manager_->configurationPath(),
                           manager_->lastWriteError()});
    }
    removeTrayIcon();
    // The focus keeper's application-wide filter is removed before the base class destroys the
    // window.
    focusKeeper_.reset();
    CLocatorFrame::onDestroy();
}

void CMainWnd::fileEventReported(const CDeviceManager::FileEvent &event)
{
    {
        std::lock_guard<std::mutex> guard(fileEventsLock_);
        fileEvents_.push_back(event);
    }
    // The call runs on fileEventTarget_'s thread; several events can arrive before it runs, and
    // one call then shows them all.
    QMetaObject::invokeMethod(
        fileEventTarget_.get(), [this] { showFileEvents(); }, Qt::QueuedConnection);
}

void CMainWnd::showFileEvents()
{
    std::vector<CDeviceManager::FileEvent> events;
    {
        std::lock_guard<std::mutex> guard(fileEventsLock_);
        // Swapping empties the queue under the lock, so the message boxes run without holding it
        // and new events can keep arriving.
        events.swap(fileEvents_);
    }
    for (const CDeviceManager::FileEvent &event : events)
        showFileEvent(event);
}

void CMainWnd::showFileEvent(const CDeviceManager::FileEvent &event)
{
    namespace ids = resources::ids;
    // A hidden window is not used as the owner of a message box.
    QWidget *owner = handle() && handle()->isVisible() ? handle() : nullptr;
    switch (event.kind) {
    case CDeviceManager::FileEvent::kBackupKept:
        xMessageBox(owner,
                    xres::formatString(ids::kConfigurationBackup, manager_->configurationPath(), event.path),
                    xres::loadString(ids::kCaptionWarning, module_), MbIcon::Warning);
        break;
    case CDeviceManager::FileEvent::kWriteFailed:
    case CDeviceManager::FileEvent::kAutologFailed:
        // Write failures and autolog failures share one error box and differ only in the message
        // text.
        xMessageBox(owner,
                    xres::formatString(event.kind == CDeviceManager::FileEvent::kWriteFailed
                                           ? ids::kConfigurationNotWritten
                                           : ids::kAutologNotWritten,
                                       event.path, storage::errorText(event.error)),
                    QString(), MbIcon::Error);
        break;
    }
}

void CMainWnd::languageChanged(XApplication *application,
                               const std::shared_ptr<const resources::CResourceModule> &module,
                               uint16_t language)
{
    CLocatorFrame::languageChanged(application, module, language);
    iconDisconnected_ = xres::loadIcon(kIconDisconnected, module_);
    iconConnected_ = xres::loadIcon(kIconConnected, module_);
    // A message of the old language ("Saved in ...") goes with it.
    if (statusBar() && statusBar()->bar())
        statusBar()->bar()->clearMessage();
    showDeviceStatus();
    updateCommands();
}
