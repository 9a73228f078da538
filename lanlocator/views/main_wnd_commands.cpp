// The main window's commands: where each goes, and which are enabled or checked.
#include "lanlocator/views/main_wnd.h"

#include <QApplication>
#include <QWidget>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_status_bar.h"
#include "lanlocator/framework/x_tool_bar.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/shell/authorization_dialog.h"
#include "lanlocator/storage/whole_file.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_view.h"

// True only when the application's focus widget is the view's window or lies inside it. A null
// view, a view without a window, or no focus at all counts as not focused.
bool CMainWnd::focusIn(const XWnd *view) const
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *window = view ? view->handle() : nullptr;
    return focus && window && (focus == window || window->isAncestorOf(focus));
}

// Device commands need a selected device that is online with no command pending. The state is read
// under the record's recursive lock, and the log and parameter counts under the event log's lock,
// so each flag reflects one consistent reading.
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
    // Focus is taken once here, so Clear Focused is enabled for exactly the view that onCommand
    // will clear.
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
        // Whatever has the focus (the menu opened from the keyboard has it): the selected
        // device's log, or its parameter list.
        {kCmdSave, hasLog || hasParameters},
        {kCmdSaveParameters, hasParameters},
        {kCmdClearFocused, (inParameters && hasParameters) || (inLog && hasLog)},
    };
    // The same table drives the menu and the toolbar button, so the two never disagree; the
    // toolbar may not exist.
    for (const auto &[id, enabled] : states) {
        enableCommand(id, enabled);
        if (toolBar_)
            toolBar_->enableButton(id, enabled);
    }
    // The tray item shows the stored setting, not whether the window is in the tray now.
    checkCommand(kCmdTray, placement_.tray != 0);
    checkCommand(kCmdToolBar, toolBar_ && toolBar_->handle() && !toolBar_->handle()->isHidden());
    checkCommand(kCmdStatusBar, statusBar() && statusBar()->handle() && !statusBar()->handle()->isHidden());
}

void CMainWnd::sendToView(XWnd *view, int id)
{
    if (view)
        view->sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0);
}

// Notifications from controls go straight to the frame. Commands without a control (menu, toolbar,
// tray menu) are routed: device commands to the device view, and log and parameter commands to
// their views as WM_COMMAND messages. Both save variants reach a view as kCmdSave and all clear
// variants as kCmdClear.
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
        saveCurrent();
        return 0;
    case kCmdSaveParameters:
        sendToView(parameterView(), kCmdSave);
        return 0;
    // Clears whichever of the two views holds the focus; with the focus anywhere else nothing is
    // cleared.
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
        // Only flips the stored setting; nothing is moved to or from the tray here.
        placement_.tray = placement_.tray ? 0 : 1;
        return 0;
    case kCmdToolBar:
        // The new visibility is stored in the placement, unlike the status bar's below.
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

// The parameter list when it has the focus, or when the device has no log to save.
void CMainWnd::saveCurrent()
{
    if (!current_)
        return;
    bool hasLog = false;
    bool hasParameters = false;
    {
        eventlog::LogLock lock(current_->eventLog);
        hasLog = current_->eventLog.count() > 0;
        hasParameters = current_->parameterList.count() > 0;
    }
    // Example: with an empty log and a filled parameter list, the parameters are saved wherever
    // the focus is. With both filled and the focus in the log, the log is saved.
    if (hasParameters && (focusIn(parameterView()) || !hasLog))
        sendToView(parameterView(), kCmdSave);
    else if (hasLog)
        sendToView(logView_.get(), kCmdSave);
}

void CMainWnd::changePassword()
{
    // The login dialog must succeed before a new password is asked for; cancelling either dialog
    // changes nothing.
    if (!runLoginDialog(handle(), authorization_dialog::kLogin))
        return;
    // The new password is asked for into a copy: it takes effect only once the file with its
    // checksum and the keys sealed under it is written.
    credentials::CCredentialStore changed = credentials::credentialStore();
    if (!runLoginDialog(handle(), authorization_dialog::kSetPassword, changed))
        return;
    // On a failed write the live store keeps the old password, and the message names the file and
    // the write error.
    if (manager_->writeConfiguration(changed)) {
        credentials::credentialStore() = changed;
        return;
    }
    xMessageBox(handle(),
                xres::formatString(resources::ids::kPasswordNotChanged, manager_->configurationPath(),
                                   storage::errorText(manager_->lastWriteError())),
                QString(), MbIcon::Error);
}
