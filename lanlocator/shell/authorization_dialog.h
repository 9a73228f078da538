#pragma once
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/framework/x_dlg.h"

// The login dialog (template 10): logs the user in, or sets a new user name and password.
// It is in set-password form when asked to, or when the store holds no usable checksum.
class authorization_dialog : public XDlg {
public:
    enum Mode { kLogin, kSetPassword };
    static constexpr uint32_t kTemplateId = 10;
    static constexpr int kUserEdit = 1050;
    static constexpr int kPasswordEdit = 1051;
    static constexpr int kConfirmEdit = 1052;
    static constexpr int kConfirmLabel = 1053;

    authorization_dialog(credentials::CCredentialStore &store, Mode mode);

    bool setPasswordForm() const { return setPasswordForm_; }

    int onInitDialog() override;
    void onOK() override;
    intptr_t windowProc(const XMessage &message) override;

private:
    static constexpr uint32_t kFirstShownMessage = WM_USER + 1;

    void focusItem(int id);
    void showError(uint32_t textId);

    credentials::CCredentialStore &store_;
    bool setPasswordForm_;
    bool shown_ = false;
};

// Runs the dialog over `owner`; true when it ended with success.
bool runLoginDialog(QWidget *owner, authorization_dialog::Mode mode,
                    credentials::CCredentialStore &store = credentials::credentialStore());
