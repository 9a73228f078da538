/*
 * One process-wide event filter that XWnd objects install on their Qt widgets: for each filtered
 * widget it finds the XWnd, hands posted XMessageEvents to its windowProc, and turns resizing,
 * minimizing and closing into WM_SIZE and WM_CLOSE. Each event handled for a known window counts
 * in the thread's dispatchDepth until the filter returns. When Qt destroys a watched widget, the
 * thread's window map is asked for its XWnd so the object can drop its handle.
 */
#include "lanlocator/framework/x_event_bridge.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QWidget>

#include "lanlocator/framework/x_message_event.h"
#include "lanlocator/framework/x_thread_state.h"
#include "lanlocator/framework/x_wnd.h"

namespace {

int sizeType(const QWidget *window)
{
    // Minimized is tested first, so a window minimized from the maximized state reports
    // SIZE_MINIMIZED.
    if (window->isMinimized())
        return static_cast<int>(SIZE_MINIMIZED);
    if (window->isMaximized())
        return static_cast<int>(SIZE_MAXIMIZED);
    return static_cast<int>(SIZE_RESTORED);
}

}  // namespace

XEventBridge &XEventBridge::instance()
{
    static XEventBridge *bridge = new XEventBridge;  // lives as long as the process
    return *bridge;
}

void XEventBridge::watch(QWidget *window)
{
    window->installEventFilter(this);
    // UniqueConnection keeps a second watch() of the same window from calling onDestroyed twice.
    connect(window, &QObject::destroyed, this, &XEventBridge::onDestroyed, Qt::UniqueConnection);
}

void XEventBridge::unwatch(QWidget *window)
{
    window->removeEventFilter(this);
    disconnect(window, &QObject::destroyed, this, &XEventBridge::onDestroyed);
}

bool XEventBridge::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = static_cast<QWidget *>(watched);
    XWnd *object = XWnd::fromHandle(window);
    if (!object)
        return false;
    XThreadState &state = XThreadState::current_thread();
    // The guard undoes the increment on every return path, including the early one for posted
    // messages.
    struct Depth {
        int &d;
        ~Depth() { --d; }
    } depth{++state.dispatchDepth};
    if (auto *posted = dynamic_cast<XMessageEvent *>(event)) {
        object->windowProc({window, posted->message(), posted->wParam(), posted->lParam()});
        return true;
    }
    switch (event->type()) {  // NOLINT(clang-analyzer-core.CallAndMessage): Qt filters no null event
    case QEvent::Resize: {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        object->sendMessage(WM_SIZE, static_cast<uintptr_t>(sizeType(window)),
                            makeSizeParam(size.width(), size.height()));
        // Returning false lets Qt carry on with its own resize handling.
        return false;
    }
    case QEvent::WindowStateChange:
        // Only minimizing sends WM_SIZE here, with the current size; other state changes send
        // nothing from this case.
        if (window->isMinimized())
            object->sendMessage(WM_SIZE, SIZE_MINIMIZED, makeSizeParam(window->width(), window->height()));
        return false;
    case QEvent::Close:
        // The window decides: default processing destroys it.
        event->ignore();
        object->sendMessage(WM_CLOSE);
        return true;
    default:
        return false;
    }
}

void XEventBridge::onDestroyed(QObject *object)
{
    auto &windows = XThreadState::current_thread().windows;
    // destroyed is emitted while the widget is being torn down, so the pointer is used only as a
    // map key and never dereferenced as a QWidget.
    auto it = windows.find(static_cast<QWidget *>(object));
    if (it != windows.end())
        it->second->windowGone();
}
