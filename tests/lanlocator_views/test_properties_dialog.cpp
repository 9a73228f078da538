/*
 * Runs the device properties dialog modally over a configuration block and checks its general
 * page. It covers what the page shows, which edits enable Apply and OK, and what OK, Apply and
 * Cancel leave in the block and hand to the apply callback. It also covers address validation with
 * its hint, cutting long names at a UTF-8 boundary, and loading a device key from a file. Each
 * dialog test registers, through whenModalShows, a handler that finds the page and performs the
 * user's actions; CDevicePropertiesDialog::run then returns once those actions end the dialog.
 * Free tests check the key file parser on its own.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <fstream>

#include "lanlocator/devices/model_table.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/views/device_key_file.h"
#include "lanlocator/views/device_properties_dialog.h"
#include "lanlocator/views/general_property_sheet.h"
#include "views_test_kit.h"

namespace {

using viewstest::whenModalShows;

// A key of 22 characters, the only length the key file parser accepts in these tests.
const std::string kKey22 = "ABCDEFGHIJKLMNOPQRSTUV";

// Reaches the dialog's controls by the object name control_<id>; 1005 is used as Apply, 1 as OK
// and 2 as Cancel.
struct Dialog {
    QWidget *window;
    CDevicePropertiesDialog *object;
    CGeneralPropertySheet *page;

    template <class T = QWidget>
    T *control(int id) const
    {
        // Returns null when no child of type T has that name.
        return window->findChild<T *>(QStringLiteral("control_%1").arg(id));
    }
    QLineEdit *edit(int id) const { return control<QLineEdit>(id); }
    bool applyEnabled() const { return control(1005)->isEnabled(); }
    void ok() const { control<QPushButton>(1)->click(); }
    void cancel() const { control<QPushButton>(2)->click(); }
};

class PropertiesDialogTest : public ::testing::Test {
protected:
    // The block starts from the defaults with every field the page shows set, and original_ keeps
    // a copy so tests can check byte for byte that nothing changed.
    void SetUp() override
    {
        module_ = viewstest::useBundle("en");
        ASSERT_TRUE(module_);
        block_ = DeviceConfiguration::defaults();
        std::strcpy(block_.name, "Exchange 1");
        std::strcpy(block_.key, kKey22.c_str());
        block_.enabled = 1;
        block_.address = htonl(0xC6120005);  // 198.18.0.5
        block_.port = htons(22333);
        block_.timeout = 5;
        block_.factoryNumber = 7;
        original_ = block_;
    }

    // Opens the dialog over the block, runs `actions` on it (they end it) and tells how it ended.
    // `store` plays the manager: it may change the applied block into the one it stored.
    bool run(const std::function<void(const Dialog &)> &actions,
             const std::function<void(DeviceConfiguration &)> &store = nullptr)
    {
        // The handler is registered before run because run returns only when the dialog ends; it
        // fires for the window named dialog_129.
        whenModalShows(QStringLiteral("dialog_129"), [&](QWidget *window) {
            auto *object = dynamic_cast<CDevicePropertiesDialog *>(XWnd::fromHandle(window));
            auto *page = object ? dynamic_cast<CGeneralPropertySheet *>(object->currentPage()) : nullptr;
            // Without a general page there is nothing to act on, so the window is closed to end
            // run.
            if (!page) {
                ADD_FAILURE() << "the dialog has no general page";
                window->close();
                return;
            }
            actions(Dialog{window, object, page});
        });
        // Each apply, whether from Apply or from OK, is recorded before store may rewrite it; the
        // block that store leaves is what tests then find in block_ and on the page.
        return CDevicePropertiesDialog::run(&block_, nullptr, [this, store](DeviceConfiguration &applied) {
            appliedBlocks_.push_back(applied);
            if (store)
                store(applied);
        });
    }

    // Compares raw bytes, so a change to any field, including the name and key buffers, counts.
    bool blockUnchanged() const { return std::memcmp(&block_, &original_, sizeof block_) == 0; }

    std::shared_ptr<const resources::CResourceModule> module_;
    DeviceConfiguration block_{};
    DeviceConfiguration original_{};
    std::vector<DeviceConfiguration> appliedBlocks_;
};

// OK with no edit still applies once; Apply starts disabled, the port is read-only, and the model
// combo shows the default model's name and code.
TEST_F(PropertiesDialogTest, OkWithoutEditAppliesOnceAndChangesNothing)
{
    const bool ok = run([](const Dialog &d) {
        EXPECT_EQ(d.window->windowTitle(), QStringLiteral("Properties of 'Exchange 1'"));
        EXPECT_FALSE(d.applyEnabled());
        EXPECT_EQ(d.edit(1015)->text(), QStringLiteral("Exchange 1"));
        EXPECT_EQ(d.edit(1046)->text(), QStringLiteral("198.18.0.5"));
        EXPECT_EQ(d.edit(1047)->text(), QStringLiteral("22333"));
        EXPECT_TRUE(d.edit(1047)->isReadOnly());
        EXPECT_EQ(d.edit(1049)->text(), QStringLiteral("5"));
        auto *model = d.control<QComboBox>(1044);
        EXPECT_EQ(model->count(), static_cast<int>(deviceModels().size()));
        EXPECT_EQ(model->currentText(), QStringLiteral("Quelt QV-5100/QV-5120"));
        EXPECT_EQ(model->currentData().toUInt(), defaultDeviceModel().code);
        // Focus can be checked only while the dialog window is active, so the check passes when
        // the system has not activated it.
        EXPECT_TRUE(d.edit(1015)->hasFocus() || !d.window->isActiveWindow());
        viewstest::screenshot(d.window, "properties_dialog");
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(appliedBlocks_.size(), 1u);
    EXPECT_TRUE(blockUnchanged());
}

// Clearing the timeout (1049) and the factory number (1045) and pressing OK stores the defaults 3
// and 100; clearing the timeout alone already enables Apply.
TEST_F(PropertiesDialogTest, ClearedTimeoutAndFactoryNumberTakeTheirDefaults)
{
    const bool ok = run([](const Dialog &d) {
        d.edit(1049)->clear();
        EXPECT_TRUE(d.applyEnabled());
        d.edit(1045)->clear();
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_.timeout, 3u);
    EXPECT_EQ(block_.factoryNumber, 100u);
    ASSERT_EQ(appliedBlocks_.size(), 1u);
    EXPECT_EQ(appliedBlocks_[0].timeout, 3u);
}

// Unchecking 1018 disables address and port and clears enabled in the working copy; Cancel then
// applies nothing and leaves the block untouched, even with Apply enabled.
TEST_F(PropertiesDialogTest, UncheckingEnabledDisablesAddressAndPortAndCancelKeepsTheBlock)
{
    const bool ok = run([](const Dialog &d) {
        EXPECT_TRUE(d.edit(1046)->isEnabled());
        d.control<QCheckBox>(1018)->click();
        EXPECT_FALSE(d.edit(1046)->isEnabled());
        EXPECT_FALSE(d.edit(1047)->isEnabled());
        EXPECT_EQ(d.page->workingCopy().enabled, 0);
        EXPECT_TRUE(d.applyEnabled());
        d.control<QCheckBox>(1018)->click();
        EXPECT_TRUE(d.edit(1046)->isEnabled());
        d.edit(1046)->setText(QStringLiteral("198.18.0.9"));
        d.cancel();
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(appliedBlocks_.empty());
    EXPECT_TRUE(blockUnchanged());
}

// Apply hands over the block once, updates the title and disables itself until the text differs
// from the applied value; the later Cancel returns false but does not undo what Apply stored.
TEST_F(PropertiesDialogTest, ApplyHandsOverTheBlockAndDisablesItself)
{
    const bool ok = run([](const Dialog &d) {
        d.edit(1015)->setText(QStringLiteral("Renamed"));
        d.edit(1046)->setText(QStringLiteral("198.18.0.9"));
        d.control(1005)->setFocus();
        d.control<QPushButton>(1005)->click();
        EXPECT_FALSE(d.applyEnabled());
        EXPECT_EQ(d.window->windowTitle(), QStringLiteral("Properties of 'Renamed'"));
        // Typing the applied value again is no change.
        d.edit(1015)->setText(QStringLiteral("Renamed"));
        EXPECT_FALSE(d.applyEnabled());
        d.edit(1015)->setText(QStringLiteral("Discarded"));
        d.cancel();
    });
    EXPECT_FALSE(ok);
    ASSERT_EQ(appliedBlocks_.size(), 1u);
    EXPECT_STREQ(appliedBlocks_[0].name, "Renamed");
    EXPECT_STREQ(block_.name, "Renamed");
    EXPECT_EQ(block_.address, htonl(0xC6120009));
}

// store renames "Exchange" to "Exchange (2)" and disables the device. After Apply the page reloads
// the stored block, so the name, unchecked box, disabled address and title all follow it, and
// Apply is off.
TEST_F(PropertiesDialogTest, AfterApplyThePageShowsTheStoredBlock)
{
    const bool ok = run(
        [](const Dialog &d) {
            d.edit(1015)->setText(QStringLiteral("Exchange"));
            d.control<QPushButton>(1005)->click();
            // What the manager stored, not what was typed.
            EXPECT_EQ(d.edit(1015)->text(), QStringLiteral("Exchange (2)"));
            EXPECT_FALSE(d.control<QCheckBox>(1018)->isChecked());
            EXPECT_FALSE(d.edit(1046)->isEnabled());
            EXPECT_EQ(d.window->windowTitle(), QStringLiteral("Properties of 'Exchange (2)'"));
            EXPECT_FALSE(d.applyEnabled());
            d.ok();
        },
        [](DeviceConfiguration &applied) {
            if (std::strcmp(applied.name, "Exchange") == 0)
                std::strcpy(applied.name, "Exchange (2)");
            applied.enabled = 0;
        });
    EXPECT_TRUE(ok);
    // There are two applies, one from Apply and one from OK.
    ASSERT_EQ(appliedBlocks_.size(), 2u);
    EXPECT_STREQ(block_.name, "Exchange (2)");
    // OK hands over the stored block unchanged: there is nothing left to apply.
    EXPECT_EQ(std::memcmp(&appliedBlocks_[1], &block_, sizeof block_), 0);
}

// The combo lists every model in deviceModels() order, with each model's name string as text and
// its code as data; the device's own model at index 2 is selected, and picking index 1 enables
// Apply and is stored on OK.
TEST_F(PropertiesDialogTest, TheModelListOffersEveryModelWithTheDevicesOwnSelected)
{
    block_.modelCode = deviceModels()[2].code;
    const bool ok = run([](const Dialog &d) {
        auto *model = d.control<QComboBox>(1044);
        ASSERT_EQ(model->count(), static_cast<int>(deviceModels().size()));
        for (int i = 0; i < model->count(); ++i) {
            EXPECT_EQ(model->itemText(i).toStdString(), *resources::loadString(deviceModels()[i].nameId));
            EXPECT_EQ(model->itemData(i).toUInt(), deviceModels()[i].code);
        }
        EXPECT_EQ(model->currentIndex(), 2);
        EXPECT_FALSE(d.applyEnabled());
        model->setCurrentIndex(1);
        EXPECT_TRUE(d.applyEnabled());
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_.modelCode, deviceModels()[1].code);
}

TEST_F(PropertiesDialogTest, AnAddressThatIsNotOneKeepsOkAndApplyDisabledWithAHint)
{
    // Each text is typed into the address edit in turn, and OK, Apply and the hint's hidden state
    // all follow validity. Three parts, a part of 300, a letter, an empty part, five parts and a
    // leading plus are refused; surrounding spaces are accepted, and an empty field is valid with
    // address 0.
    const struct {
        const char *text;
        bool valid;
        uint32_t address;  // network order, when valid
    } cases[] = {
        {"198.18.0", false, 0},
        {"198.18.0.300", false, 0},
        {"198.18.0.x", false, 0},
        {"198.18..5", false, 0},
        {"1.2.3.4.5", false, 0},
        {"+1.2.3.4", false, 0},
        {"198.18.0.7", true, htonl(0xC6120007)},
        {" 10.0.0.1 ", true, htonl(0x0A000001)},
        {"", true, 0},
    };
    const bool ok = run([&](const Dialog &d) {
        auto *hint = d.window->findChild<QLabel *>(QStringLiteral("address_hint"));
        ASSERT_TRUE(hint);
        EXPECT_TRUE(hint->isHidden());
        EXPECT_EQ(hint->text().toStdString(), *resources::loadString(resources::ids::kAddressHint));
        for (const auto &c : cases) {
            d.edit(1046)->setText(QString::fromLatin1(c.text));
            EXPECT_EQ(d.control(1)->isEnabled(), c.valid) << c.text;
            EXPECT_EQ(d.applyEnabled(), c.valid) << c.text;
            EXPECT_EQ(hint->isHidden(), c.valid) << c.text;
            if (c.valid) {
                EXPECT_EQ(d.page->workingCopy().address, c.address) << c.text;
            }
        }
        d.edit(1046)->setText(QStringLiteral("198.18.0.300"));
        d.ok();  // refused while the address is no address
        EXPECT_TRUE(d.window->isVisible());
        d.edit(1046)->setText(QStringLiteral("198.18.0.7"));
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_.address, htonl(0xC6120007));
}

// Sixty-three two-byte characters make 126 UTF-8 bytes; the name keeps 62 bytes, which is 31 whole
// characters, so no character is split.
TEST_F(PropertiesDialogTest, LongNamesAreCutAtACharacterBoundary)
{
    const bool ok = run([](const Dialog &d) {
        d.edit(1015)->setText(QString(63, QChar(0x0416)));  // two UTF-8 bytes each
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::strlen(block_.name), 62u);
    EXPECT_EQ(QString::fromUtf8(block_.name), QString(31, QChar(0x0416)));
}

// A head is accepted only as 22 characters followed by nothing, one LF or one CR. CRLF, a doubled
// LF, an extra character, 21 characters, an empty head and an embedded NUL are all refused, and an
// accepted head yields the 22 characters without the line end.
TEST(DeviceKeyFile, AcceptsExactly22CharactersAndOneLineEnd)
{
    struct Case {
        std::string head;
        bool accepted;
    } cases[] = {
        {kKey22, true},
        {kKey22 + "\n", true},
        {kKey22 + "\r", true},
        {kKey22 + "\r\n", false},
        {kKey22 + "\n\n", false},
        {kKey22 + "W", false},
        {kKey22.substr(0, 21), false},
        {kKey22.substr(0, 21) + "\n", false},
        {"", false},
        {kKey22.substr(0, 10) + std::string(1, '\0') + kKey22.substr(11), false},
    };
    for (const Case &c : cases) {
        const auto key = deviceKeyFromFileHead(c.head);
        EXPECT_EQ(key.has_value(), c.accepted) << "head of " << c.head.size() << " bytes";
        if (key) {
            EXPECT_EQ(*key, kKey22);
        }
    }
}

// A valid key and line end followed by more bytes is refused, and so is a file that does not
// exist.
TEST(DeviceKeyFile, LooksAtTheFirst25BytesOnly)
{
    viewstest::ScratchDir dir;
    const auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return (dir.path() / name).string();
    };
    EXPECT_EQ(readDeviceKeyFile(write("lf.key", kKey22 + "\n")), kKey22);
    EXPECT_FALSE(readDeviceKeyFile(write("long.key", kKey22 + "\n" + std::string(4096, 'x'))));
    EXPECT_FALSE(readDeviceKeyFile((dir.path() / "missing.key").string()));
}

// The CRLF file is refused with one warning box and the edit keeps the old key, so Apply stays
// off; the good file's key replaces it, enables Apply and reaches the block on OK.
TEST_F(PropertiesDialogTest, KeyFromFileIsShownOrRefusedWithAWarning)
{
    viewstest::ScratchDir dir;
    const std::string newKey = "0123456789abcdefghijkl";
    std::ofstream(dir.path() / "good.key", std::ios::binary) << newKey << "\n";
    std::ofstream(dir.path() / "crlf.key", std::ios::binary) << "zyxwvutsrqponmlkjihgfe\r\n";
    // The watcher records boxes shown while it exists; exactly one is expected, from the refused
    // file.
    viewstest::MessageBoxWatcher boxes;
    const bool ok = run([&](const Dialog &d) {
        d.page->loadKeyFromFile((dir.path() / "crlf.key").string());
        EXPECT_EQ(d.edit(1048)->text().toStdString(), kKey22);
        EXPECT_FALSE(d.applyEnabled());
        d.page->loadKeyFromFile((dir.path() / "good.key").string());
        EXPECT_EQ(d.edit(1048)->text().toStdString(), newKey);
        EXPECT_TRUE(d.applyEnabled());
        d.ok();
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), *resources::loadString(265));
    EXPECT_EQ(boxes.seen[0].title.toStdString(), *resources::loadString(123));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(block_.key, newKey);
}

}  // namespace

namespace {

// The title is Russian string 129 followed by the quoted device name; English is restored right
// after run returns so later tests see English strings.
TEST_F(PropertiesDialogTest, RussianBundleGivesTheTitleAndTheModelEntry)
{
    const auto russian = viewstest::useBundle("ru");
    ASSERT_TRUE(russian);
    const std::string title = std::string(*russian->string(129)) + " 'Exchange 1'";
    const bool ok = run([&](const Dialog &d) {
        EXPECT_EQ(d.window->windowTitle().toStdString(), title);
        EXPECT_EQ(d.control<QComboBox>(1044)->currentText().toStdString(),
                  std::string(*russian->string(169)));
        viewstest::screenshot(d.window, "properties_dialog_ru");
        d.cancel();
    });
    viewstest::useBundle("en");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(blockUnchanged());
}

}  // namespace

#include <QFileDialog>

namespace {

// Clicking button 1042 opens a file dialog titled with string 263 that filters key files first and
// then all files; a 22-character key file with no line end is shown in the edit and stored on OK.
TEST_F(PropertiesDialogTest, KeyButtonAsksForAFileWithTheKeyFilters)
{
    viewstest::ScratchDir dir;
    const std::string newKey = "0123456789abcdefghijkl";
    const std::string path = (dir.path() / "device.key").string();
    std::ofstream(path, std::ios::binary) << newKey;
    QString title;
    QStringList filters;
    const bool ok = run([&](const Dialog &d) {
        // This handler is registered inside the properties dialog's handler, because the file
        // dialog is modal and opens only when the button is clicked.
        whenModalShows(QString(), [&](QWidget *window) {
            auto *box = qobject_cast<QFileDialog *>(window);
            if (!box) {
                ADD_FAILURE() << "no file dialog";
                window->close();
                return;
            }
            title = box->windowTitle();
            filters = box->nameFilters();
            box->selectFile(QString::fromStdString(path));
            static_cast<QDialog *>(box)->accept();
        });
        d.control<QPushButton>(1042)->click();
        EXPECT_EQ(d.edit(1048)->text().toStdString(), newKey);
        d.ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(title.toStdString(), *resources::loadString(263));
    EXPECT_EQ(filters, (QStringList{"Key files (*.key)", "All files (*)"}));
    EXPECT_EQ(block_.key, newKey);
}

}  // namespace
