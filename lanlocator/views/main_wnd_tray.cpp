// The main window in the notification area.
#include "lanlocator/views/main_wnd.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "lanlocator/framework/x_resources.h"

// Returns true only when an icon is actually shown. The icon's activations are sent to this window
// as WM_TRAY_NOTIFY carrying the activation reason.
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
    // An icon that cannot be shown is removed again, and the window stays minimised.
    if (!trayIcon_->isVisible()) {
        removeTrayIcon();
        return false;
    }
    // Hidden once the minimise has run its course.
    QTimer::singleShot(0, handle(), [this] {
        // Checking the icon skips the hide when the window was restored before this deferred call
        // ran.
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
    // deleteLater, because restoring can run from inside the icon's own activated signal.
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
    // Tray menu choices are sent back as WM_COMMAND, so they take the same path through onCommand
    // as the main menu.
    std::unique_ptr<QMenu> menu(xres::loadPopupMenu(
        kTrayMenu, 0, handle(), [this](int id) { sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0); },
        module_));
    if (menu)
        menu->exec(QCursor::pos());
}
