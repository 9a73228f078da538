/*
 * Runs authorization_dialog under each language bundle against a credential store built in a
 * scratch file with no checksum, a damaged one, or a valid one for kUser and kPassword. Each test
 * runs the dialog modally and drives it from the ModalWatcher callback once the dialog is on
 * screen. Message boxes recorded by the watcher are compared with strings from the same bundle, so
 * the checks hold in every language. The dialog ends by OK, by Escape, or by the IDCANCEL that run
 * sends when the script leaves it open, which gives result 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "lanlocator/resources/resource_context.h"
#include "lanlocator/shell/authorization_dialog.h"
#include "shell_test_kit.h"

using credentials::CCredentialStore;
using shelltest::ModalWatcher;

namespace {

constexpr const char *kUser = "admin";
constexpr const char *kPassword = "s3cret;word";

// A store read from a file of the test's own: no file (state 0), a damaged checksum
// (state 1) or the checksum of kUser/kPassword (state 2).
class LoginDialogTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        module_ = shelltest::useBundle(GetParam());
        ASSERT_TRUE(module_) << "the bundle is not built";
    }
    void TearDown() override { resources::setCurrentModule(nullptr); }

    void loadStore(CCredentialStore::State state)
    {
        const auto file = scratch_.path() / "lanlocator.conf";
        // For the no-checksum state no file is written, and loading a missing file must still
        // succeed.
        if (state == CCredentialStore::kNoChecksum) {
            int error = 0;
            ASSERT_TRUE(store_.load(file.string(), error)) << "a missing file is no password yet";
            return;
        }
        CCredentialStore maker;
        maker.setCredentials(kUser, kPassword);
        // The checksum comes from a store holding the same credentials; dropping its last
        // character gives the damaged state.
        std::string checksum = maker.computeChecksum();
        if (state == CCredentialStore::kDamagedChecksum)
            checksum.pop_back();
        // The file holds only the user and checksum, never the password itself.
        std::ofstream(file) << "[general]\nuser=" << kUser << "\nchecksum=" << checksum << "\n";
        int error = 0;
        ASSERT_TRUE(store_.load(file.string(), error));
        // Confirms the store put the file in the intended state before any dialog runs.
        ASSERT_EQ(store_.state(), state);
    }

    QString text(uint32_t id) const
    {
        auto s = module_->string(id);
        // A missing string gives an empty QString, so the comparison fails instead of
        // dereferencing null.
        return s ? QString::fromUtf8(s->data(), static_cast<qsizetype>(s->size())) : QString();
    }

    // Runs the dialog; `script` runs once it is on screen (and its first message is answered).
    intptr_t run(authorization_dialog &dialog, const std::function<void()> &script)
    {
        bool ran = false;
        watcher_.onWindow = [&](QWidget *window) {
            // The ran flag keeps the script to one run, and other windows, such as the message
            // boxes, are ignored.
            if (window != dialog.handle() || ran)
                return;
            ran = true;
            // Set for stores that make the dialog show a message as it opens; the script waits for
            // that box to be recorded first.
            if (expectFirstBox_) {
                EXPECT_TRUE(shelltest::waitFor([&] { return !watcher_.boxes.empty(); }));
            }
            script();
            // Cancelling a dialog the script left open lets doModal return, so the test cannot
            // hang; the result is then 0.
            if (dialog.handle() && dialog.handle()->isVisible())
                dialog.sendMessage(WM_COMMAND, IDCANCEL, 0);
        };
        const intptr_t result = dialog.doModal(nullptr);
        EXPECT_TRUE(ran);
        return result;
    }

    static void type(QWidget *edit, const QString &text)
    {
        auto *line = qobject_cast<QLineEdit *>(edit);
        ASSERT_NE(line, nullptr);
        // Clearing first makes typed text replace the field rather than append to it.
        line->clear();
        QTest::keyClicks(line, text);
    }
    static void clickOk(authorization_dialog &dialog)
    {
        auto *ok = qobject_cast<QPushButton *>(dialog.item(IDOK));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    std::shared_ptr<const resources::CResourceModule> module_;
    shelltest::ScratchDir scratch_;
    CCredentialStore store_;
    ModalWatcher watcher_;
    bool expectFirstBox_ = false;
};

TEST_P(LoginDialogTest, FirstLoginSetsThePasswordAndInsistsOnTheConfirmation)
{
    loadStore(CCredentialStore::kNoChecksum);
    expectFirstBox_ = true;
    // In login mode with no stored checksum, the dialog is expected to switch to the set-password
    // form with the confirmation fields 1052 and 1053 shown.
    authorization_dialog dialog(store_, authorization_dialog::kLogin);
    const intptr_t result = run(dialog, [&] {
        ASSERT_EQ(watcher_.boxes.size(), 1u);
        EXPECT_EQ(watcher_.boxes[0].text, text(291));
        EXPECT_EQ(watcher_.boxes[0].title, text(124));
        EXPECT_EQ(watcher_.boxes[0].icon, QMessageBox::Information);
        EXPECT_TRUE(dialog.setPasswordForm());
        EXPECT_EQ(dialog.handle()->windowTitle(), text(293));
        EXPECT_EQ(dialog.itemText(1050), "admin");
        EXPECT_TRUE(dialog.item(1052)->isVisible());
        EXPECT_TRUE(dialog.item(1053)->isVisible());
        EXPECT_EQ(dialog.handle()->focusWidget(), dialog.item(1051));
        // User, password and confirmation fields each accept at most 63 characters.
        for (int id : {1050, 1051, 1052})
            EXPECT_EQ(qobject_cast<QLineEdit *>(dialog.item(id))->maxLength(), 63);
        type(dialog.item(1051), kPassword);
        type(dialog.item(1052), "something else");
        shelltest::screenshot(dialog.handle(), "login_set_password_" + GetParam());
        // A confirmation that differs gives error 290, keeps the dialog open and moves the focus
        // to the confirmation field.
        clickOk(dialog);
        ASSERT_EQ(watcher_.boxes.size(), 2u);
        EXPECT_EQ(watcher_.boxes[1].text, text(290));
        EXPECT_EQ(watcher_.boxes[1].title, text(121));
        EXPECT_EQ(watcher_.boxes[1].icon, QMessageBox::Critical);
        EXPECT_TRUE(dialog.handle()->isVisible());
        EXPECT_EQ(dialog.handle()->focusWidget(), dialog.item(1052));
        type(dialog.item(1052), "");  // an empty confirmation is refused the same way
        clickOk(dialog);
        ASSERT_EQ(watcher_.boxes.size(), 3u);
        EXPECT_EQ(watcher_.boxes[2].text, text(290));
        type(dialog.item(1052), kPassword);
        clickOk(dialog);
    });
    EXPECT_EQ(result, 1);
    // The successful OK adds no fourth box, and the new password is stored with a 32-character
    // checksum.
    EXPECT_EQ(watcher_.boxes.size(), 3u);
    EXPECT_EQ(store_.password(), kPassword);
    EXPECT_EQ(store_.checksum().size(), 32u);
}

TEST_P(LoginDialogTest, DamagedChecksumWarnsAndAsksForANewPassword)
{
    loadStore(CCredentialStore::kDamagedChecksum);
    expectFirstBox_ = true;
    authorization_dialog dialog(store_, authorization_dialog::kLogin);
    const intptr_t result = run(dialog, [&] {
        ASSERT_EQ(watcher_.boxes.size(), 1u);
        EXPECT_EQ(watcher_.boxes[0].text, text(292));
        EXPECT_EQ(watcher_.boxes[0].title, text(123));
        EXPECT_EQ(watcher_.boxes[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(dialog.item(1052)->isVisible());
    });
    // The script does not close the dialog, so run cancels it.
    EXPECT_EQ(result, 0);  // cancelled
}

TEST_P(LoginDialogTest, LoginFormRefusesAWrongPasswordAndStaysOpen)
{
    loadStore(CCredentialStore::kChecksumPresent);
    authorization_dialog dialog(store_, authorization_dialog::kLogin);
    QString templateTitle;
    const intptr_t result = run(dialog, [&] {
        // A valid stored checksum gives the plain login form with the confirmation fields hidden.
        EXPECT_FALSE(dialog.setPasswordForm());
        EXPECT_FALSE(dialog.item(1052)->isVisible());
        EXPECT_FALSE(dialog.item(1053)->isVisible());
        EXPECT_NE(dialog.handle()->windowTitle(), text(293));
        EXPECT_FALSE(dialog.handle()->windowTitle().isEmpty());
        // Posted events are delivered first, so a message box queued at start would already be
        // recorded before checking that none appeared.
        EXPECT_TRUE(qttest::deliverPostedEvents());
        EXPECT_TRUE(watcher_.boxes.empty()) << "state 2 shows no first message";
        // Empty fields only move the focus.
        type(dialog.item(1050), "");
        clickOk(dialog);
        EXPECT_EQ(dialog.handle()->focusWidget(), dialog.item(1050));
        type(dialog.item(1050), kUser);
        type(dialog.item(1051), "");
        clickOk(dialog);
        EXPECT_EQ(dialog.handle()->focusWidget(), dialog.item(1051));
        EXPECT_TRUE(watcher_.boxes.empty());
        type(dialog.item(1051), "wrong");
        shelltest::screenshot(dialog.handle(), "login_" + GetParam());
        clickOk(dialog);
        ASSERT_EQ(watcher_.boxes.size(), 1u);
        EXPECT_EQ(watcher_.boxes[0].text, text(288));
        EXPECT_EQ(watcher_.boxes[0].title, text(121));
        EXPECT_TRUE(dialog.handle()->isVisible());
        // A wrong password shows error 288 and leaves the store's password empty.
        EXPECT_TRUE(store_.password().empty()) << "a failed login changes nothing";
        type(dialog.item(1051), kPassword);
        clickOk(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(store_.password(), kPassword);
}

TEST_P(LoginDialogTest, SetPasswordModeWithAStoredChecksumShowsNoFirstMessage)
{
    loadStore(CCredentialStore::kChecksumPresent);
    // Set-password mode shows the confirmation even with a valid checksum, and the new checksum
    // must equal one computed for kUser with the new password.
    authorization_dialog dialog(store_, authorization_dialog::kSetPassword);
    const intptr_t result = run(dialog, [&] {
        EXPECT_TRUE(dialog.item(1052)->isVisible());
        type(dialog.item(1051), "new password");
        type(dialog.item(1052), "new password");
        clickOk(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(watcher_.boxes.empty());
    CCredentialStore check;
    check.setCredentials(kUser, "new password");
    EXPECT_EQ(store_.checksum(), check.computeChecksum());
}

TEST_P(LoginDialogTest, EscapeCancels)
{
    loadStore(CCredentialStore::kChecksumPresent);
    authorization_dialog dialog(store_, authorization_dialog::kLogin);
    // Escape in the password field closes the dialog with 0.
    const intptr_t result = run(dialog, [&] { QTest::keyClick(dialog.item(1051), Qt::Key_Escape); });
    EXPECT_EQ(result, 0);
}

// Every test runs once with the "en" bundle and once with "ru".
INSTANTIATE_TEST_SUITE_P(Languages, LoginDialogTest, ::testing::Values("en", "ru"));

}  // namespace
