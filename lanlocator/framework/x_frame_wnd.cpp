/*
 * Frames are QMainWindows with an empty central widget that child windows are parented to. Menu
 * items and accelerator keys both end in sendCommand, which sends WM_COMMAND with no control, code
 * 0 for menus and CMD_FROM_ACCELERATOR for keys; enableCommand and checkCommand find the QAction
 * by id under the frame. onCreate attaches the status bar, and onDestroy posts quit, so destroying
 * the frame ends the running message loop.
 */
#include "lanlocator/framework/x_frame_wnd.h"

#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

#include "lanlocator/framework/x_application.h"

XFrameWnd::XFrameWnd() = default;

XFrameWnd::~XFrameWnd()
{
    if (handle())
        destroyWindow();
}

QWidget *XFrameWnd::createHandle(QWidget *parent, const QRect &rect)
{
    auto *window = new QMainWindow(parent);
    // Child windows go into this central widget through childParent, keeping them clear of the
    // menu bar and status bar.
    window->setCentralWidget(new QWidget(window));
    if (rect.isValid())
        window->setGeometry(rect);
    return window;
}

QMainWindow *XFrameWnd::mainWindow() const
{
    return qobject_cast<QMainWindow *>(handle());
}

QWidget *XFrameWnd::childParent() const
{
    QMainWindow *window = mainWindow();
    return window ? window->centralWidget() : handle();
}

int XFrameWnd::onCreate()
{
    statusBar_ = std::make_unique<XStatusBar>();
    if (!statusBar_->create(this, kStatusBarId))
        return -1;
    statusBar_->bar()->setSizeGripEnabled(true);
    mainWindow()->setStatusBar(statusBar_->bar());
    return 0;
}

void XFrameWnd::onDestroy()
{
    XApplication::postQuitMessage(0);
}

void XFrameWnd::sendCommand(int id, int code)
{
    sendMessage(WM_COMMAND, makeCommandParam(id, code), 0);
}

bool XFrameWnd::loadMenu(uint32_t id)
{
    QMainWindow *window = mainWindow();
    if (!window)
        return false;
    auto *bar = new QMenuBar(window);
    if (!xres::loadMenuBar(
            id, bar, [this](int command) { sendCommand(command, 0); }, module_)) {
        // The half-built bar is discarded and the window keeps its current menu bar.
        delete bar;
        return false;
    }
    window->setMenuBar(bar);  // the old bar goes
    bar->show();              // a child made after its window was shown stays hidden otherwise
    return true;
}

bool XFrameWnd::loadAcceleratorTable(uint32_t id)
{
    accelerators_ = xres::loadAccelerators(id, module_);
    // An empty table counts as failure, and it also turns accelerator matching off.
    return !accelerators_.empty();
}

QAction *XFrameWnd::command(int id) const
{
    return handle() ? xres::findCommand(handle(), id) : nullptr;
}

void XFrameWnd::enableCommand(int id, bool enable)
{
    if (QAction *action = command(id))
        action->setEnabled(enable);
}

void XFrameWnd::checkCommand(int id, bool check)
{
    if (QAction *action = command(id)) {
        // setChecked only takes effect on a checkable action, so the action is made checkable
        // first.
        action->setCheckable(true);
        action->setChecked(check);
    }
}

bool XFrameWnd::preTranslateMessage(QObject *target, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || accelerators_.empty() || !handle())
        return false;
    auto *widget = qobject_cast<QWidget *>(target);
    // Only keys aimed at widgets in this frame's own window are matched, so keys typed in other
    // top-level windows such as dialogs are left alone.
    if (!widget || widget->window() != handle())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    // Entries are tried in table order; with duplicate keys the earlier entry's command wins.
    for (const xres::Accelerator &accelerator : accelerators_) {
        if (accelerator.key.matches(pressed) == QKeySequence::ExactMatch) {
            sendCommand(accelerator.command, CMD_FROM_ACCELERATOR);
            return true;
        }
    }
    return false;
}
