#pragma once
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "lanlocator/framework/x_message.h"

class QEvent;
class QObject;
class QPainter;
class QWidget;
class XApplication;
namespace resources {
class CResourceModule;
}

// WM_DRAWITEM record: the control, its id, the item and where and how to draw it.
struct XDrawItemRecord {
    QWidget *control = nullptr;
    int controlId = 0;
    int itemId = -1;
    bool selected = false;
    bool focused = false;
    QPainter *painter = nullptr;
    QRect rect;
};

// WM_MEASUREITEM record: the control is found by its id; the handler fills in the height.
struct XMeasureItemRecord {
    int controlId = 0;
    int itemId = -1;
    int itemWidth = 0;
    int itemHeight = 0;
};

// A window object: the virtual operations receive the messages of the window it owns.
// Windows are Qt widgets; the framework maps each widget it knows to its object, turns
// the widget's events into messages and sends them through windowProc(). Children's
// notifications come back to the child's own object (reflection), so a control class
// handles its own notifications. UI thread only.
class XWnd {
public:
    XWnd();
    virtual ~XWnd();
    XWnd(const XWnd &) = delete;
    XWnd &operator=(const XWnd &) = delete;

    QWidget *handle() const { return hwnd_; }
    int id() const { return id_; }
    // The object of a window, or null when the framework does not know the window.
    static XWnd *fromHandle(const QWidget *window);
    // The object of the nearest descendant window with this id, or null.
    XWnd *childObject(int id) const;
    // The nearest descendant window named for this control id ("control_<id>"), or null.
    QWidget *item(int id) const;

    // Creates the window (createHandle()) as child `id` of `parent` (null: top level),
    // attaches it and sends WM_CREATE; -1 from onCreate() destroys it and fails.
    bool create(XWnd *parent, int id, const QRect &rect = QRect());
    // Takes over an existing window, e.g. a dialog control; its id comes from its name.
    bool subclassWindow(QWidget *window);
    // WM_DESTROY to this window and its children, then the final release; deletes the widget.
    void destroyWindow();

    intptr_t sendMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Queued for the window's thread; dropped when the window is gone by then.
    void postMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

    // The module this window loads its resources from (the application's at creation).
    const std::shared_ptr<const resources::CResourceModule> &module() const { return module_; }

    // Virtual operations, in slot order.
    virtual void attachForCreation(QWidget *window);
    virtual QWidget *detachFromCreation();
    virtual intptr_t defaultProc(const XMessage &message);
    virtual intptr_t windowProc(const XMessage &message);
    // Offered key and mouse events before dispatch; true consumes the event.
    virtual bool preTranslateMessage(QObject *target, QEvent *event);
    virtual int onCreate();
    virtual void onDestroy();
    virtual void afterFinalDestruction();
    virtual intptr_t onCommand(QWidget *control, int code, int id);
    virtual intptr_t onNotify(XNotifyHeader *header);
    virtual intptr_t onHScroll(QWidget *control, int code, int position);
    virtual intptr_t onVScroll(QWidget *control, int code, int position);
    virtual intptr_t onDrawItem(XDrawItemRecord *record);
    virtual intptr_t onMeasureItem(XMeasureItemRecord *record);
    virtual intptr_t onCompareItem(QWidget *control, intptr_t record);
    virtual intptr_t onDeleteItem(QWidget *control, intptr_t record);
    virtual intptr_t onVKeyToItem(QWidget *control, int key, int caret);
    virtual intptr_t onCharToItem(QWidget *control, int character, int caret);
    virtual void onSize(int type, int width, int height);
    virtual void onParentResized(int type, int width, int height);
    virtual intptr_t onControlColor(QWidget *control, uintptr_t context, uint32_t message);
    // Passed on to every child window that has an object.
    virtual void idle();
    // The window takes `module` as its module and passes the call on to its children.
    virtual void languageChanged(XApplication *application,
                                 const std::shared_ptr<const resources::CResourceModule> &module,
                                 uint16_t language);

    // The message being processed on this thread (what default processing passes on).
    static XMessage currentMessage();

protected:
    // Makes the widget create() takes over; a plain widget by default.
    virtual QWidget *createHandle(QWidget *parent, const QRect &rect);
    // Where child windows' widgets go (a frame's client area).
    virtual QWidget *childParent() const { return hwnd_; }
    // Calls `fn` for the nearest descendant windows that have objects.
    void forEachChildObject(const std::function<void(XWnd *)> &fn) const;
    // Hands the message to the object of `control` unless that is this window.
    intptr_t reflect(QWidget *control, const XMessage &message);

    std::shared_ptr<const resources::CResourceModule> module_;

private:
    friend class XEventBridge;
    void release();
    void windowGone();

    QWidget *hwnd_ = nullptr;
    int id_ = 0;
    bool destroying_ = false;
};

// "control_<id>" names carry the control ids of dialog templates.
int controlIdOf(const QWidget *window);
QString controlName(int id);
