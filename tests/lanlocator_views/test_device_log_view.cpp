/*
 * Drives a device log view through device notifications, the record's event log and window
 * commands. It checks what the list shows and selects, how rows move when a full ring of lines
 * scrolls, how lines are coloured, and how the autolog, clear and save commands behave. Each test
 * starts from a shown view over the English bundle and a record with no owner. Lines reach the
 * view only while the record is attached with DN_SELECTED, and DN_DESELECTED detaches it. Results
 * that arrive through posted events are awaited with waitFor or flushed with deliverPostedEvents
 * before they are checked.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListView>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include <cstring>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/eventlog/safe_file_name.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_notify_message.h"
#include "views_test_kit.h"

namespace {

using viewstest::waitFor;

// Every test starts with a shown 420 by 260 view that has no device, and with the English module
// kept in module_ so its strings can be compared against later.
class DeviceLogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = viewstest::useBundle("en");
        ASSERT_TRUE(module_);
        ASSERT_TRUE(view_.create(nullptr, CDeviceLogView::kWindowId, QRect(0, 0, 420, 260)));
        view_.handle()->show();
    }
    // TearDown runs even after a failed assertion, so no shown view is left over for the next
    // test.
    void TearDown() override { view_.destroyWindow(); }

    void add(const std::string &codeAndText) { record_.eventLog.addText(codeAndText); }
    // Polls until the row count and the selected row both match, because the view learns of new
    // lines through posted notifications; a selected value of -1 means no selection.
    bool shows(int items, int selected)
    {
        return waitFor([&] { return view_.itemCount() == items && view_.selectedItem() == selected; });
    }

    std::shared_ptr<const resources::CResourceModule> module_;
    // A record with no owner, which the tests attach to and detach from the view with device
    // notifications.
    CDeviceRecord record_{nullptr};
    CDeviceLogView view_;
};

TEST_F(DeviceLogViewTest, PlaceholderWithoutDeviceAndForAnEmptyLog)
{
    EXPECT_TRUE(view_.placeholderShown());
    EXPECT_EQ(view_.itemCount(), 1);
    EXPECT_EQ(view_.placeholderText().toStdString(),
              *resources::loadString(CDeviceLogView::kPlaceholderText));
    sendDeviceNotify(&view_, DN_SELECTED, &record_);
    EXPECT_TRUE(view_.placeholderShown());
    // Attaching to an empty log keeps the placeholder as the single row, with nothing selected.
    EXPECT_EQ(view_.selectedItem(), -1);

    add("IFirst");
    ASSERT_TRUE(shows(1, 0));
    EXPECT_FALSE(view_.placeholderShown());
    EXPECT_TRUE(view_.lineOf(0).endsWith("First"));

    // Clearing the log brings the placeholder back through a notification, hence the wait, and
    // drops the selection.
    record_.eventLog.clear();
    ASSERT_TRUE(waitFor([&] { return view_.placeholderShown(); }));
    EXPECT_EQ(view_.selectedItem(), -1);

    add("ISecond");
    ASSERT_TRUE(shows(1, 0));
    // Detaching takes effect at once, with no wait: the placeholder replaces the line.
    sendDeviceNotify(&view_, DN_DESELECTED, &record_);
    EXPECT_TRUE(view_.placeholderShown());
    EXPECT_EQ(view_.itemCount(), 1);
    EXPECT_EQ(view_.selectedItem(), -1);
    // Detached: further lines no longer reach the view.
    add("IThird");
    // Flushing posted events gives any late notification its chance before the check.
    ASSERT_TRUE(qttest::deliverPostedEvents());
    EXPECT_TRUE(view_.placeholderShown());
}

TEST_F(DeviceLogViewTest, AFullLogKeepsFollowingAndKeepsAnEarlierSelectionIndex)
{
    const int capacity = static_cast<int>(eventlog::CEventLog::kCapacity);
    for (int i = 0; i < capacity; ++i)
        add("Iline " + std::to_string(i));
    sendDeviceNotify(&view_, DN_SELECTED, &record_);
    ASSERT_TRUE(shows(capacity, capacity - 1));

    // What the list does with its rows: each new line of a full ring takes the top row away
    // and adds one at the bottom.
    QSignalSpy removed(view_.list()->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(view_.list()->model(), &QAbstractItemModel::rowsInserted);
    // rowsInserted carries (parent, first, last), so each emission adds last - first + 1 rows; one
    // emission covering the last three rows counts as 3.
    auto rowsInserted = [&] {
        int rows = 0;
        for (const QList<QVariant> &signal : inserted)
            rows += signal[2].toInt() - signal[1].toInt() + 1;
        return rows;
    };
    for (int i = capacity; i < capacity + 5; ++i)
        add("Iline " + std::to_string(i));
    // The wait is on inserted rows rather than on the count, because a full ring keeps the row
    // count at capacity throughout.
    ASSERT_TRUE(waitFor([&] { return rowsInserted() == 5; })) << rowsInserted();
    ASSERT_TRUE(shows(capacity, capacity - 1));
    EXPECT_TRUE(view_.lineOf(0).endsWith("line 5"));
    EXPECT_TRUE(view_.lineOf(capacity - 1).endsWith("line 1004"));

    // Off the last line, the same index stays selected: after the top line goes, the next line.
    // A layout pass between the line and its notification (a resize) does not hide the move.
    view_.list()->setCurrentIndex(view_.list()->model()->index(500, 0));
    add("Iline 1005");
    view_.list()->doItemsLayout();
    ASSERT_TRUE(waitFor([&] { return rowsInserted() == 6; })) << rowsInserted();
    EXPECT_TRUE(shows(capacity, 500));
    EXPECT_TRUE(view_.lineOf(500).endsWith("line 506"));

    // A burst seen by its first notification moves the rows once, by the whole burst: one
    // removal of the three top rows and one insertion of three at the end.
    removed.clear();
    inserted.clear();
    for (int i = 1006; i < 1009; ++i)
        add("Iline " + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return !inserted.isEmpty(); }));
    ASSERT_TRUE(qttest::deliverPostedEvents());  // the burst's later notifications
    // There must be exactly one removal and one insertion; a later notification of the burst that
    // moved rows again would raise these counts.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 2);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), capacity - 3);
    EXPECT_EQ(inserted[0][2].toInt(), capacity - 1);
    EXPECT_TRUE(shows(capacity, 500));
    EXPECT_TRUE(view_.lineOf(500).endsWith("line 509"));
}

// Six lines, one for each type code and including the bare X with no text, are drawn, and each
// row's colour is sampled 3 pixels in from its right edge and 2 down from its top.
TEST_F(DeviceLogViewTest, LinesAreColouredByTypeCode)
{
    sendDeviceNotify(&view_, DN_SELECTED, &record_);
    add("DParameters received.");
    add("EThe command RebootInNormalMode failed with result 5. A rather long explanation that has to wrap "
        "onto a second line of the view.");
    add("IState: Online.");
    add("MMessage 7 from the device.");
    add("WThis device duplicates the device 'Exchange 2'.");
    add("X");
    ASSERT_TRUE(shows(6, 5));
    // A short wait lets the list paint the new rows before the grab.
    QTest::qWait(20);
    const QImage image = view_.handle()->grab().toImage();
    viewstest::screenshot(view_.handle(), "device_log_view");
    const QListView *list = view_.list();
    const auto colourAt = [&](int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // The sample point is mapped from the viewport into the list and then scaled by the
        // image's device pixel ratio, because the grab is in device pixels.
        const QPoint inList = list->viewport()->mapTo(list, rect.topLeft() + QPoint(rect.width() - 3, 2));
        return image.pixelColor(inList * image.devicePixelRatio());
    };
    // Rows 0, 1 and 3 hold the D, E and M lines; the other rows are not sampled.
    EXPECT_EQ(colourAt(0), QColor(200, 252, 252));
    EXPECT_EQ(colourAt(1), QColor(255, 213, 213));
    EXPECT_EQ(colourAt(3), QColor(223, 255, 223));
    // The wrapped error line is taller than the one-line ones.
    EXPECT_GT(list->visualRect(list->model()->index(1, 0)).height(),
              list->visualRect(list->model()->index(0, 0)).height());
}

}  // namespace

namespace {

// Without a device every command is disabled; once a device is attached, autolog needs only the
// device, while clear and save also need at least one line.
TEST_F(DeviceLogViewTest, CommandsFollowTheAttachedLog)
{
    constexpr int kAutolog = 40006, kClear = 40012, kSave = 40013;
    // Each command is sent as a WM_COMMAND message straight to the view.
    const auto command = [&](int id) { view_.sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0); };
    for (int id : {kAutolog, kClear, kSave})
        EXPECT_FALSE(view_.commandEnabled(id)) << id;

    viewstest::ScratchDir dir;
    // The log is pointed at a scratch directory before attaching, so anything autolog writes lands
    // there.
    record_.eventLog.setDirectory(dir.path().string());
    sendDeviceNotify(&view_, DN_SELECTED, &record_);
    EXPECT_TRUE(view_.commandEnabled(kAutolog));
    EXPECT_FALSE(view_.commandEnabled(kClear));
    EXPECT_FALSE(view_.commandEnabled(kSave));
    add("IOne");
    ASSERT_TRUE(shows(1, 0));
    EXPECT_TRUE(view_.commandEnabled(kClear));
    EXPECT_TRUE(view_.commandEnabled(kSave));

    EXPECT_FALSE(view_.commandChecked(kAutolog));
    // Each autolog command flips the checked state.
    command(kAutolog);
    EXPECT_TRUE(view_.commandChecked(kAutolog));
    command(kAutolog);
    EXPECT_FALSE(view_.commandChecked(kAutolog));

    // Clear asks first, naming the device: No keeps every line, Yes wipes them.
    std::strcpy(record_.config.name, "Exchange 7");
    // No is tried before Yes, so the log still has its line when the Yes answer is given.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString asked;
        // The handler is registered before the command, because the question is modal and the
        // command returns only once it is answered.
        viewstest::whenModalShows(QString(), [&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                ADD_FAILURE() << "no question";
                window->close();
                return;
            }
            asked = box->text();
            box->button(answer)->click();
        });
        command(kClear);
        EXPECT_EQ(asked.toStdString(),
                  "Clear the event log of Exchange 7? Its lines cannot be brought back; a "
                  "log file kept on disk stays as it is.");
        // After No the line and its row stay; after Yes the placeholder is awaited below, because
        // the view learns of the clear through a notification.
        if (answer == QMessageBox::No) {
            EXPECT_EQ(record_.eventLog.count(), 1u);
            EXPECT_FALSE(view_.placeholderShown());
        }
    }
    ASSERT_TRUE(waitFor([&] { return view_.placeholderShown(); }));
    EXPECT_FALSE(view_.commandEnabled(kClear));
}

}  // namespace

#include <QFileDialog>
#include <QLineEdit>
#include <fstream>
#include <sstream>

#include "lanlocator/views/log_save_dialog.h"

namespace {

// Saving proposes a file name built from the device name and a timestamp and writes every line; a
// path inside a directory that does not exist produces an error box.
TEST_F(DeviceLogViewTest, SaveProposesDeviceNameAndTimeAndWritesTheLog)
{
    // The slash in the name makes the proposed name depend on what safeFileName does with it.
    std::strcpy(record_.config.name, "Exchange/1");
    sendDeviceNotify(&view_, DN_SELECTED, &record_);
    add("IFirst line");
    add("WSecond line");
    ASSERT_TRUE(shows(2, 1));

    viewstest::ScratchDir dir;
    const std::string target = (dir.path() / "saved.log").string();
    QString proposed;
    QString title;
    viewstest::whenModalShows(QString(), [&](QWidget *window) {
        auto *box = qobject_cast<QFileDialog *>(window);
        if (!box) {
            ADD_FAILURE() << "no file dialog";
            window->close();
            return;
        }
        title = box->windowTitle();
        // The proposed name is read from the file dialog's line edit; if none is found, proposed
        // stays empty and the prefix check fails.
        if (auto *name = box->findChild<QLineEdit *>())
            proposed = name->text();
        // Choosing the target and accepting ends the modal dialog with that path.
        box->selectFile(QString::fromStdString(target));
        static_cast<QDialog *>(box)->accept();
    });
    view_.sendMessage(WM_COMMAND, makeCommandParam(40013, 0), 0);

    EXPECT_EQ(title.toStdString(), *resources::loadString(179));
    const std::string prefix = eventlog::safeFileName("Exchange/1") + "_";
    EXPECT_TRUE(proposed.startsWith(QString::fromStdString(prefix))) << proposed.toStdString();
    EXPECT_TRUE(proposed.endsWith(".log")) << proposed.toStdString();
    // The expected length is the prefix plus a fixed-width timestamp and ".log"; the literal
    // serves only for its 23 characters, so the check holds at any time.
    EXPECT_EQ(proposed.size(),
              static_cast<qsizetype>(prefix.size() + std::string("2026_12_12_16_00_00.log").size()));
    std::ifstream saved(target);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("First line"), std::string::npos);
    EXPECT_NE(text.str().find("Second line"), std::string::npos);

    // A file that cannot be written is not a silent success.
    const std::string unwritable = (dir.path() / "missing" / "saved.log").string();
    viewstest::MessageBoxWatcher boxes;
    viewstest::whenModalShows(QString(), [&](QWidget *window) {
        auto *box = qobject_cast<QFileDialog *>(window);
        ASSERT_TRUE(box);
        box->selectFile(QString::fromStdString(unwritable));
        static_cast<QDialog *>(box)->accept();
    });
    view_.sendMessage(WM_COMMAND, makeCommandParam(40013, 0), 0);
    // Exactly one box is expected, and the wait allows it to arrive through the event loop.
    ASSERT_TRUE(waitFor([&] { return boxes.seen.size() == 1; }));
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "The log could not be saved in " + unwritable + ": No such file or directory.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
}

// Switching to a Russian module, loaded from QV_BIN_DIR/locales or from ./locales when the
// variable is unset, rewords the placeholder at once; the comparison with the English module rules
// out the two strings being equal.
TEST_F(DeviceLogViewTest, LanguageChangeReloadsThePlaceholder)
{
    const char *binDir = std::getenv("QV_BIN_DIR");
    const auto russian =
        resources::CResourceModule::load(std::string(binDir ? binDir : ".") + "/locales/lanlocator-ru.so");
    ASSERT_TRUE(russian);
    view_.languageChanged(nullptr, russian, 0x0419);
    EXPECT_EQ(view_.placeholderText().toStdString(),
              std::string(*russian->string(CDeviceLogView::kPlaceholderText)));
    EXPECT_NE(view_.placeholderText().toStdString(), *module_->string(CDeviceLogView::kPlaceholderText));
}

}  // namespace
