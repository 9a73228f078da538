/*
 * Runs the login dialog against a credential store. onInitDialog lays out the login or the
 * set-password form, and a FirstShow filter posts a private message once the dialog is shown.
 * windowProc answers that message with a notice chosen by the store's checksum state. onOK checks
 * the fields, stores new credentials in the set-password form, then verifies them and ends the
 * dialog with 1 on success, which runLoginDialog turns into true.
 */
#include "lanlocator/shell/authorization_dialog.h"

#include <QDialog>
#include <QEvent>
#include <QLineEdit>

#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"

namespace {

// Texts of the dialog in the bundle.
constexpr uint32_t kWrongLogin = 288;
constexpr uint32_t kPasswordsDiffer = 290;
constexpr uint32_t kFirstLogin = 291;
constexpr uint32_t kDamagedChecksum = 292;
constexpr uint32_t kSetPasswordTitle = 293;
constexpr uint32_t kErrorCaption = 121;
constexpr uint32_t kWarningCaption = 123;
constexpr uint32_t kFirstLoginCaption = 124;
constexpr uint32_t kDialogIcon = 287;

// Posts the first-shown message once the dialog is on screen.
class FirstShow : public QObject {
public:
    // Parented to the dialog's widget, so Qt deletes the filter together with it.
    FirstShow(XWnd *dialog, uint32_t message) : QObject(dialog->handle()), dialog_(dialog), message_(message)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // posted_ stops later Show events of the same widget from posting again.
        if (event->type() == QEvent::Show && !posted_) {
            posted_ = true;
            dialog_->postMessage(message_);
        }
        // Returns false so the Show event still reaches the dialog.
        return false;
    }

private:
    XWnd *dialog_;
    uint32_t message_;
    bool posted_ = false;
};

}  // namespace

// A store whose state is not kChecksumPresent forces the set-password form even in kLogin mode.
authorization_dialog::authorization_dialog(credentials::CCredentialStore &store, Mode mode)
    : XDlg(kTemplateId), store_(store),
      setPasswordForm_(mode == kSetPassword ||
                       store.state() != credentials::CCredentialStore::kChecksumPresent)
{
}

int authorization_dialog::onInitDialog()
{
    centerWindow(handle()->parentWidget());
    setIconFromResource(kDialogIcon);
    for (int id : {kUserEdit, kPasswordEdit, kConfirmEdit})
        if (auto *edit = qobject_cast<QLineEdit *>(item(id)))
            edit->setMaxLength(static_cast<int>(credentials::CCredentialStore::kMaxTextLength));
    if (setPasswordForm_)
        handle()->setWindowTitle(xres::loadString(kSetPasswordTitle, module_));
    setItemText(kUserEdit, QString::fromStdString(store_.user()));
    // The confirmation field and its label are shown only in the set-password form.
    for (int id : {kConfirmEdit, kConfirmLabel})
        if (QWidget *control = item(id))
            control->setVisible(setPasswordForm_);
    // Resizes after the controls are hidden, so the login form does not keep their space.
    handle()->adjustSize();
    // Posting the notice from the Show event puts its message box over a dialog that is already on
    // screen.
    handle()->installEventFilter(new FirstShow(this, kFirstShownMessage));
    focusItem(kPasswordEdit);
    return 0;  // the focus is set
}

intptr_t authorization_dialog::windowProc(const XMessage &message)
{
    if (message.message != kFirstShownMessage)
        return XDlg::windowProc(message);
    // kChecksumPresent needs no notice; each of the other two states gets its own box.
    switch (store_.state()) {
    case credentials::CCredentialStore::kNoChecksum:
        xMessageBox(handle(), xres::loadString(kFirstLogin, module_),
                    xres::loadString(kFirstLoginCaption, module_), MbIcon::Information);
        break;
    case credentials::CCredentialStore::kDamagedChecksum:
        xMessageBox(handle(), xres::loadString(kDamagedChecksum, module_),
                    xres::loadString(kWarningCaption, module_), MbIcon::Warning);
        break;
    case credentials::CCredentialStore::kChecksumPresent:
        break;
    }
    return 0;
}

void authorization_dialog::focusItem(int id)
{
    if (QWidget *control = item(id)) {
        control->setFocus(Qt::OtherFocusReason);
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->selectAll();
    }
}

void authorization_dialog::showError(uint32_t textId)
{
    xMessageBox(handle(), xres::loadString(textId, module_), xres::loadString(kErrorCaption, module_),
                MbIcon::Error);
}

void authorization_dialog::onOK()
{
    const std::string user = itemText(kUserEdit).toStdString();
    const std::string password = itemText(kPasswordEdit).toStdString();
    if (user.empty()) {
        focusItem(kUserEdit);
        return;
    }
    if (password.empty()) {
        focusItem(kPasswordEdit);
        return;
    }
    if (setPasswordForm_) {
        const std::string confirmation = itemText(kConfirmEdit).toStdString();
        // An empty or mismatched confirmation keeps the dialog open with the confirmation field
        // focused.
        if (confirmation.empty() || confirmation != password) {
            showError(kPasswordsDiffer);
            focusItem(kConfirmEdit);
            return;
        }
        // The new credentials and their checksum are stored before the check below, so a
        // set-password run is verified against what was just saved.
        store_.setCredentials(user, password);
        store_.computeChecksum();
    }
    if (!store_.verify(user, password)) {
        // A failed check leaves the dialog open for another try.
        showError(kWrongLogin);
        return;
    }
    endDialog(1);
}

bool runLoginDialog(QWidget *owner, authorization_dialog::Mode mode, credentials::CCredentialStore &store)
{
    authorization_dialog dialog(store, mode);
    // Any result other than the 1 from onOK counts as failure.
    return dialog.doModal(owner) == 1;
}
