/*
 * Implements window objects. Each XWnd owns one QWidget, registers it in the thread's windows map
 * so that fromHandle can find the object from the widget, and has the event bridge watch it.
 * sendMessage calls windowProc, which makes the message current for its duration and dispatches it
 * to a virtual handler. The notification handlers reflect a message to the control's own object or
 * fall back to defaultProc. Creation runs create() or subclassWindow(), then attachForCreation(),
 * then WM_CREATE. Teardown runs WM_DESTROY, then the children, then WM_NCDESTROY, release() and
 * afterFinalDestruction(), and the widget is deleted at once or later when inside a dispatch.
 */
#include "lanlocator/framework/x_wnd.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include "lanlocator/framework/x_event_bridge.h"
#include "lanlocator/framework/x_message_event.h"
#include "lanlocator/framework/x_thread_state.h"
#include "lanlocator/resources/resource_context.h"

namespace {

constexpr const char *kControlPrefix = "control_";

// Keeps the thread's current message for the length of one dispatch.
class CurrentMessageScope {
public:
    // Saves the thread's current message and puts `message` in its place. The destructor restores
    // the saved one, so once a nested sendMessage returns, currentMessage() is the outer message
    // again.
    explicit CurrentMessageScope(const XMessage &message) : saved_(XThreadState::current_thread().current)
    {
        XThreadState::current_thread().current = message;
    }
    ~CurrentMessageScope() { XThreadState::current_thread().current = saved_; }

private:
    XMessage saved_;
};

}  // namespace

// "control_42" gives 42. A name without the prefix, or with a tail that is not a number, gives 0,
// so 0 means the window has no id.
int controlIdOf(const QWidget *window)
{
    const QString name = window->objectName();
    if (!name.startsWith(kControlPrefix))
        return 0;
    bool ok = false;
    const int id = name.mid(static_cast<int>(qstrlen(kControlPrefix))).toInt(&ok);
    return ok ? id : 0;
}

// controlName(42) is "control_42", the form controlIdOf reads back.
QString controlName(int id)
{
    return kControlPrefix + QString::number(id);
}

// The module is the current one at construction. create() replaces it with the parent's module
// when there is a parent.
XWnd::XWnd() : module_(resources::currentModule())
{
}

XWnd::~XWnd()
{
    if (hwnd_)
        destroyWindow();
}

// Looks only in the calling thread's map, so a widget registered on another thread is not found.
XWnd *XWnd::fromHandle(const QWidget *window)
{
    if (!window)
        return nullptr;
    auto &windows = XThreadState::current_thread().windows;
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second;
}

XMessage XWnd::currentMessage()
{
    return XThreadState::current_thread().current;
}

// Depth first over widget children. The walk stops at each widget that has an object and leaves
// that object's own children to it, but it looks through widgets without objects. Non-widget
// QObjects are skipped.
void XWnd::forEachChildObject(const std::function<void(XWnd *)> &fn) const
{
    if (!hwnd_)
        return;
    std::function<void(const QObject *)> walk = [&](const QObject *parent) {
        for (QObject *child : parent->children()) {
            if (!child->isWidgetType())
                continue;
            if (XWnd *object = fromHandle(static_cast<QWidget *>(child)))
                fn(object);
            else
                walk(child);
        }
    };
    walk(hwnd_);
}

// The same walk as forEachChildObject, but it also descends into objects whose id differs. The
// first match in depth-first order wins, and once `found` is set the remaining siblings are
// skipped.
XWnd *XWnd::childObject(int id) const
{
    XWnd *found = nullptr;
    std::function<void(const QObject *)> walk = [&](const QObject *parent) {
        for (QObject *child : parent->children()) {
            if (found || !child->isWidgetType())
                continue;
            XWnd *object = fromHandle(static_cast<QWidget *>(child));
            if (object && object->id() == id)
                found = object;
            else
                walk(child);
        }
    };
    if (hwnd_)
        walk(hwnd_);
    return found;
}

// findChild searches recursively, so this can return a widget nested under other objects' windows.
QWidget *XWnd::item(int id) const
{
    return hwnd_ ? hwnd_->findChild<QWidget *>(controlName(id)) : nullptr;
}

// The default QRect is invalid, so without a rect the geometry is left to Qt.
QWidget *XWnd::createHandle(QWidget *parent, const QRect &rect)
{
    auto *window = new QWidget(parent);
    if (rect.isValid())
        window->setGeometry(rect);
    return window;
}

// Fails when this object already has a window. state.creating points at this object while the
// widget is made and attached, and it is restored afterwards so that nested create() calls unwind
// correctly.
bool XWnd::create(XWnd *parent, int id, const QRect &rect)
{
    if (hwnd_)
        return false;
    XThreadState &state = XThreadState::current_thread();
    XWnd *previous = std::exchange(state.creating, this);
    id_ = id;
    if (parent)
        module_ = parent->module_;
    QWidget *window = createHandle(parent ? parent->childParent() : nullptr, rect);
    // Only a nonzero id names the widget, which is what lets item() and controlIdOf find it later.
    if (id != 0)
        window->setObjectName(controlName(id));
    attachForCreation(window);
    state.creating = previous;
    // WM_CREATE is sent after attaching, so onCreate() can already use handle(). Any result other
    // than -1 counts as success.
    if (sendMessage(WM_CREATE) == -1) {
        destroyWindow();
        return false;
    }
    // Child windows are visible (with their parent); top-level ones wait for their owner.
    if (parent)
        window->show();
    return true;
}

// Refuses when this object already owns a window, when the window is null, or when the window
// already belongs to an object.
bool XWnd::subclassWindow(QWidget *window)
{
    if (hwnd_ || !window || fromHandle(window))
        return false;
    id_ = controlIdOf(window);
    attachForCreation(window);
    return true;
}

// The map entry serves fromHandle() and the bridge turns the widget's events into messages.
// detachFromCreation() undoes both.
void XWnd::attachForCreation(QWidget *window)
{
    hwnd_ = window;
    XThreadState::current_thread().windows[window] = this;
    XEventBridge::instance().watch(window);
}

// Only unregisters the widget. It does not delete it and hands it back to the caller.
QWidget *XWnd::detachFromCreation()
{
    QWidget *window = std::exchange(hwnd_, nullptr);
    if (window) {
        XEventBridge::instance().unwatch(window);
        XThreadState::current_thread().windows.erase(window);
    }
    return window;
}

// destroying_ stops re-entry, for example from a WM_CLOSE sent during teardown or from
// windowGone(). The children are collected first because destroying them changes the widget tree
// the walk runs over. The widget is saved because release() clears hwnd_.
void XWnd::destroyWindow()
{
    if (!hwnd_ || destroying_)
        return;
    destroying_ = true;
    QWidget *window = hwnd_;
    sendMessage(WM_DESTROY);
    std::vector<XWnd *> children;
    forEachChildObject([&](XWnd *child) { children.push_back(child); });
    for (XWnd *child : children)
        child->destroyWindow();
    // Computed before WM_NCDESTROY, because the object may be deleted after it. Only thread state
    // and Qt are read here.
    const bool inDispatch =
        XThreadState::current_thread().dispatchDepth > 0 || QThread::currentThread()->loopLevel() > 0;
    sendMessage(WM_NCDESTROY);  // may delete this object
    // A window whose own event is still being handled goes once that handling is over.
    if (inDispatch) {
        window->hide();
        window->deleteLater();
    } else {
        delete window;
    }
}

// Skips WM_DESTROY and the children, and goes straight to the final release.
void XWnd::windowGone()
{
    // Qt deleted the widget under us: only the final release is left, as the widget
    // itself can no longer be used.
    if (destroying_)
        return;
    destroying_ = true;
    sendMessage(WM_NCDESTROY);
}

// Clears destroying_ so the object can create a new window later. afterFinalDestruction() runs
// last, so it may delete the object.
void XWnd::release()
{
    detachFromCreation();
    destroying_ = false;
    afterFinalDestruction();
}

// Synchronous. Without a window it returns 0 and no handler runs.
intptr_t XWnd::sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!hwnd_)
        return 0;
    return windowProc({hwnd_, message, wParam, lParam});
}

// Qt removes pending posted events when their receiver is deleted, which is how a message to a
// window that is gone is dropped.
void XWnd::postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (hwnd_)
        QCoreApplication::postEvent(hwnd_, new XMessageEvent(message, wParam, lParam));
}

// Every message returns 0 here; only WM_CLOSE has any effect.
intptr_t XWnd::defaultProc(const XMessage &message)
{
    // Qt does the platform's default work itself; WM_CLOSE ends the window as usual.
    if (message.message == WM_CLOSE)
        destroyWindow();
    return 0;
}

// lParam is read as a control widget up front, but it is only passed to the handlers whose
// messages carry a control there. commandId and commandCode unpack wParam.
intptr_t XWnd::windowProc(const XMessage &message)
{
    CurrentMessageScope scope(message);
    const uint32_t m = message.message;
    auto control = reinterpret_cast<QWidget *>(message.lParam);
    switch (m) {
    case WM_CREATE:
        return onCreate();
    case WM_DESTROY:
        onDestroy();
        return 0;
    case WM_SIZE:
        onSize(static_cast<int>(message.wParam), sizeWidth(message.lParam), sizeHeight(message.lParam));
        return 0;
    case WM_DRAWITEM:
        return onDrawItem(reinterpret_cast<XDrawItemRecord *>(message.lParam));
    case WM_MEASUREITEM:
        return onMeasureItem(reinterpret_cast<XMeasureItemRecord *>(message.lParam));
    case WM_DELETEITEM:
        return onDeleteItem(reinterpret_cast<QWidget *>(message.wParam), message.lParam);
    case WM_COMPAREITEM:
        return onCompareItem(reinterpret_cast<QWidget *>(message.wParam), message.lParam);
    case WM_VKEYTOITEM:
        return onVKeyToItem(control, commandId(message.wParam), commandCode(message.wParam));
    case WM_CHARTOITEM:
        return onCharToItem(control, commandId(message.wParam), commandCode(message.wParam));
    case WM_NOTIFY:
        return onNotify(reinterpret_cast<XNotifyHeader *>(message.lParam));
    case WM_COMMAND:
        return onCommand(control, commandCode(message.wParam), commandId(message.wParam));
    case WM_HSCROLL:
        return onHScroll(control, commandId(message.wParam), commandCode(message.wParam));
    case WM_VSCROLL:
        return onVScroll(control, commandId(message.wParam), commandCode(message.wParam));
    case WM_PARENTRESIZED:
        onParentResized(static_cast<int>(message.wParam), sizeWidth(message.lParam),
                        sizeHeight(message.lParam));
        return 0;
    case WM_NCDESTROY:
        release();
        return 0;
    default:
        // The whole control-color message range goes to one handler, which receives the exact
        // message.
        if (m >= WM_CTLCOLORFIRST && m <= WM_CTLCOLORLAST)
            return onControlColor(control, message.wParam, m);
        return defaultProc(message);
    }
}

bool XWnd::preTranslateMessage(QObject *, QEvent *)
{
    return false;
}
int XWnd::onCreate()
{
    return 0;
}
void XWnd::onDestroy()
{
}
void XWnd::afterFinalDestruction()
{
}

// Passes the same message to the control's own object. When the control has no object, or is this
// window, defaultProc handles it, which also keeps a window from reflecting to itself without end.
intptr_t XWnd::reflect(QWidget *control, const XMessage &message)
{
    XWnd *object = fromHandle(control);
    if (object && object != this)
        return object->windowProc(message);
    return defaultProc(message);
}

intptr_t XWnd::onCommand(QWidget *control, int, int)
{
    // Menus and accelerators send no control: an unhandled command ends here.
    if (!control)
        return 0;
    return reflect(control, currentMessage());
}

// A null header gives a null control, which falls to defaultProc.
intptr_t XWnd::onNotify(XNotifyHeader *header)
{
    return reflect(header ? header->hwndFrom : nullptr, currentMessage());
}
intptr_t XWnd::onHScroll(QWidget *control, int, int)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onVScroll(QWidget *control, int, int)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onDrawItem(XDrawItemRecord *record)
{
    return reflect(record ? record->control : nullptr, currentMessage());
}
// The record carries an id but no widget, so the child object is found with childObject().
intptr_t XWnd::onMeasureItem(XMeasureItemRecord *record)
{
    XWnd *object = record ? childObject(record->controlId) : nullptr;
    if (object && object != this)
        return object->windowProc(currentMessage());
    return defaultProc(currentMessage());
}
intptr_t XWnd::onCompareItem(QWidget *control, intptr_t)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onDeleteItem(QWidget *control, intptr_t)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onVKeyToItem(QWidget *control, int, int)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onCharToItem(QWidget *control, int, int)
{
    return reflect(control, currentMessage());
}
intptr_t XWnd::onControlColor(QWidget *control, uintptr_t, uint32_t)
{
    return reflect(control, currentMessage());
}

// For a minimized window the children are not told. Otherwise each nearest child object gets
// WM_PARENTRESIZED with the same type and the packed width and height.
void XWnd::onSize(int type, int width, int height)
{
    if (type != static_cast<int>(SIZE_MINIMIZED)) {
        forEachChildObject([&](XWnd *child) {
            child->sendMessage(WM_PARENTRESIZED, static_cast<uintptr_t>(type), makeSizeParam(width, height));
        });
    }
    defaultProc(currentMessage());
}

void XWnd::onParentResized(int, int, int)
{
}

// Only passes the call on. A subclass that overrides it stops the pass unless it calls this
// version.
void XWnd::idle()
{
    forEachChildObject([](XWnd *child) { child->idle(); });
}

// This window takes the new module before its children do, and each child gets the same module and
// language.
void XWnd::languageChanged(XApplication *application,
                           const std::shared_ptr<const resources::CResourceModule> &module, uint16_t language)
{
    module_ = module;
    forEachChildObject([&](XWnd *child) { child->languageChanged(application, module, language); });
}
