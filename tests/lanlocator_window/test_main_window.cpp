/*
 * Drives the locator's main window against a simulator process that answers for chosen devices.
 * MainWindowTest::open starts the simulator with --device arguments, writes lanlocator.conf into a
 * scratch directory and creates a RecordingMainWnd whose broadcast goes to loopback at the
 * simulator's port. The tests then send WM_COMMAND messages, trigger actions or press keys, and
 * check device states, the status bar, menus, files and the notifications the window received.
 * Message boxes and dialogs run their own modal loops, so BoxAnswers, PasswordForms and the
 * whenModalShows handlers act from timers inside those loops and record what they saw. The last
 * tests collect every text the widgets show and look for words of the language not shown.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/framework/x_splitter.h"
#include "lanlocator/framework/x_status_bar.h"
#include "lanlocator/framework/x_tool_bar.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/shell/my_application.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_param_view.h"
#include "lanlocator/views/device_view.h"
#include "lanlocator/views/main_wnd.h"
#include "platform/tick_count.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/support/zncpsim_process.h"
#include "views_test_kit.h"

namespace {

using viewstest::waitFor;

// Upper bound for waits on a device reaching a state against the simulator.
constexpr int kOnlineTimeoutMs = 30000;

struct Device {
    std::string name;
    std::string model;  // as the configuration file names it
    // Written to the configuration as factory_number and passed to the simulator after the model
    // code.
    uint32_t factory;
    std::string extra = {};  // further lines of its section
};

const Device kAlpha{"Alpha", "QV-5100/QV-5120", 4711};
const Device kBeta{"Beta", "QV-5200/QV-5240", 17};
const Device kGamma{"Gamma", "QV-5300", 815};

// Maps the configured model to the simulator's code: kAlpha gives "0x5101:4711", kBeta
// "0x5201:17"; any other model string gets 0x5301.
std::string simulatorDevice(const Device &device)
{
    const char *code = device.model == "QV-5100/QV-5120"   ? "0x5101"
                       : device.model == "QV-5200/QV-5240" ? "0x5201"
                                                           : "0x5301";
    return std::string(code) + ":" + std::to_string(device.factory);
}

// WM_DEVICE_NOTIFY codes a window received, with their subjects.
struct NotifyLog {
    // (wParam, lParam) of each WM_DEVICE_NOTIFY, in the order received.
    std::vector<std::pair<int, const void *>> entries;
    // How many entries carry code.
    int count(int code) const
    {
        int n = 0;
        for (const auto &e : entries)
            n += e.first == code;
        return n;
    }
};

// The main window, recording what the device view tells it.
class RecordingMainWnd : public CMainWnd {
public:
    using CMainWnd::CMainWnd;
    NotifyLog notifications;
    // Records the notification, then hands every message on so the window still behaves as a
    // CMainWnd.
    intptr_t windowProc(const XMessage &message) override
    {
        if (message.message == WM_DEVICE_NOTIFY)
            notifications.entries.emplace_back(static_cast<int>(message.wParam),
                                               reinterpret_cast<const void *>(message.lParam));
        return CMainWnd::windowProc(message);
    }
};

// A window in the parameter pane (id 108) that records what reaches it.
class PaneProbe : public XWnd {
public:
    NotifyLog notifications;
    // Same recording as RecordingMainWnd, then the message goes on to XWnd.
    intptr_t windowProc(const XMessage &message) override
    {
        if (message.message == WM_DEVICE_NOTIFY)
            notifications.entries.emplace_back(static_cast<int>(message.wParam),
                                               reinterpret_cast<const void *>(message.lParam));
        return XWnd::windowProc(message);
    }
};

// A child of the main window that notes whether the device thread still ran when it went,
// as the views go.
class ThreadProbe : public XWnd {
public:
    // The manager is only read, in onDestroy.
    explicit ThreadProbe(const CDeviceManager *manager) : manager_(manager) {}
    // Starts true, so a probe whose onDestroy never runs also fails the check on it.
    bool threadRanAtDestroy = true;

protected:
    void onDestroy() override
    {
        // Whether the device thread still runs at the moment this child window is destroyed.
        threadRanAtDestroy = manager_->isStarted();
        XWnd::onDestroy();
    }

private:
    const CDeviceManager *manager_;
};

// Answers every message box that shows with the next queued button; records them all.
class BoxAnswers {
public:
    // A message box's exec runs a local event loop that blocks the caller, so a 10 ms timer is
    // used: it fires inside that loop, finds the visible box and answers it.
    explicit BoxAnswers(std::deque<QMessageBox::StandardButton> answers) : answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(window);
                // The "answered" property makes each box recorded and answered once, even though
                // the timer sees it again until it closes.
                if (!box || !box->isVisible() || box->property("answered").toBool())
                    continue;
                box->setProperty("answered", true);
                seen.push_back({box->text(), box->windowTitle(), box->icon(), box->informativeText()});
                // With the queue used up, a box gets No.
                QMessageBox::StandardButton answer = QMessageBox::No;
                if (!answers_.empty()) {
                    answer = answers_.front();
                    answers_.pop_front();
                }
                // An answer the box has no button for is passed to done() directly.
                QAbstractButton *button = box->button(answer);
                if (answer == QMessageBox::NoButton)  // the Escape key
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (button)
                    button->click();
                else
                    box->done(answer);
            }
        });
        timer_.start(10);
    }
    // What a box showed: text, title, icon and informative text.
    struct Seen {
        QString text;
        QString title;
        QMessageBox::Icon icon;
        QString details;
    };
    std::vector<Seen> seen;

private:
    std::deque<QMessageBox::StandardButton> answers_;
    QTimer timer_;
};

// Fills the login dialogs of a password change as they show: the old password in the login
// form, the new one twice in the set-password form.
class PasswordForms {
public:
    // Watches for the login dialog (dialog_10) as the active modal widget. A visible control_1052
    // marks the set-password form, which gets the new password in control_1051 and again in
    // control_1052; otherwise control_1051 gets the old password. The user is always admin, and
    // control_1 is clicked to submit.
    PasswordForms(const char *old, const char *fresh)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, old, fresh] {
            QWidget *form = QApplication::activeModalWidget();
            if (!form || form->objectName() != "dialog_10" || !form->isVisible() ||
                form->property("filled").toBool())
                return;
            // Marked so the same form is filled and submitted once, however often the timer fires
            // while it is still shown.
            form->setProperty("filled", true);
            ++filled;
            auto *confirm = form->findChild<QLineEdit *>("control_1052");
            const bool setting = confirm && confirm->isVisible();
            form->findChild<QLineEdit *>("control_1050")->setText("admin");
            form->findChild<QLineEdit *>("control_1051")->setText(setting ? fresh : old);
            if (setting)
                confirm->setText(fresh);
            form->findChild<QPushButton *>("control_1")->click();
        });
        timer_.start(10);
    }
    // How many forms were filled; a password change fills two.
    int filled = 0;

private:
    QTimer timer_;
};

class MainWindowTest : public ::testing::Test {
protected:
    // Every case starts from default window settings and a credential store holding admin with
    // password "secret" in memory only.
    void SetUp() override
    {
        ASSERT_TRUE(viewstest::useBundle("en")) << "English bundle not built";
        // Each case starts from the default window settings.
        locator_settings::open()->clear();
        // Logged in as the front end does; the store itself stays in memory.
        credentials::credentialStore() = {};
        // Leaves the store as the front end does after a login.
        credentials::credentialStore().setCredentials("admin", "secret");
    }

    // The window is reset before the simulator, the reverse of the order open makes them.
    void TearDown() override
    {
        window_.reset();
        simulator_.reset();
    }

    // zncpsim with these devices (plus `extra` options), and a window over a configuration
    // that lists `configured`.
    RecordingMainWnd *open(const std::vector<Device> &configured, const std::vector<Device> &simulated,
                           std::vector<std::string> extra = {"--fast-restart"}, int timeoutSeconds = 1)
    {
        // The extra options come first, then one "--device <code>:<factory>" pair for each
        // simulated device.
        std::vector<std::string> arguments = std::move(extra);
        for (const Device &d : simulated) {
            arguments.push_back("--device");
            arguments.push_back(simulatorDevice(d));
        }
        simulator_ = std::make_unique<testsupport::ZncpSimProcess>(arguments);
        EXPECT_TRUE(simulator_->running());
        // One [device-i] section for each configured device, in order, with name, model,
        // factory_number, the device's extra lines and, unless timeoutSeconds is 0, "timeout = N".
        // kAlpha with defaults writes "[device-0]", "name = Alpha", its model, "factory_number =
        // 4711", "timeout = 1" and a blank line.
        std::ofstream file(dir_.path() / "lanlocator.conf");
        for (size_t i = 0; i < configured.size(); ++i)
            file << "[device-" << i << "]\nname = " << configured[i].name
                 << "\nmodel = " << configured[i].model << "\nfactory_number = " << configured[i].factory
                 << "\n"
                 << configured[i].extra
                 << (timeoutSeconds ? "timeout = " + std::to_string(timeoutSeconds) + "\n" : std::string())
                 << "\n";
        // Closed before the window is created, so the window reads the whole file.
        file.close();
        WindowOptions options;
        options.workDirectory = dir_.path().string();
        // Loopback and the simulator's port, both in network byte order (htonl and htons).
        options.broadcastAddress = htonl(INADDR_LOOPBACK);
        options.broadcastPort = htons(simulator_->port());
        window_ = std::make_unique<RecordingMainWnd>(options);
        EXPECT_TRUE(window_->createMainWindow());
        return window_.get();
    }

    // A stored password, as after the first start: the login store holds its checksum.
    void storePassword(const std::string &password)
    {
        // A separate store makes the checksum, which is written to credentials.conf and loaded
        // into the global store; setting the credentials afterwards gives the store the password
        // as after a login.
        credentials::CCredentialStore maker;
        maker.setCredentials("admin", password);
        const std::string stored = (dir_.path() / "credentials.conf").string();
        std::ofstream(stored) << "[general]\nuser=admin\nchecksum=" << maker.computeChecksum() << "\n";
        int error = 0;
        ASSERT_TRUE(credentials::credentialStore().load(stored, error)) << error;
        credentials::credentialStore().setCredentials("admin", password);
    }

    // Finds a record by configured name, holding each record's lock while its name is read;
    // nullptr when none matches, which the rename and delete tests use to show a name is gone.
    CDeviceRecord *device(const std::string &name) const
    {
        for (CDeviceRecord *r : window_->deviceManager()->devices()) {
            std::lock_guard<std::recursive_mutex> lock(r->lock);
            if (name == r->config.name)
                return r;
        }
        return nullptr;
    }

    // On timeout, copies the device's log lines under the log lock and adds them, with the state
    // seen, to the failure.
    bool waitForState(CDeviceRecord *record, int state, int ms = kOnlineTimeoutMs)
    {
        if (waitFor([&] { return record->currentState() == state; }, ms))
            return true;
        std::string lines;
        {
            eventlog::LogLock lock(record->eventLog);
            for (size_t i = 0; i < record->eventLog.count(); ++i)
                lines += std::string(record->eventLog.line(i)) + "\n";
        }
        ADD_FAILURE() << "state " << record->currentState() << " instead of " << state << "; log:\n" << lines;
        return false;
    }

    viewstest::ScratchDir dir_;
    std::unique_ptr<testsupport::ZncpSimProcess> simulator_;
    std::unique_ptr<RecordingMainWnd> window_;
};

// Where the next save dialog started and the filter it chose; it is given `target` and accepted.
struct SaveDialogSeen {
    QString directory;
    QString filter;
};
// Registers a handler, with an empty name, for the next modal widget, then returns at once; the
// handler runs later inside the dialog's loop, so what it records goes into a shared object that
// outlives this call. A modal that is no file dialog fails the test and is closed.
std::shared_ptr<SaveDialogSeen> saveInNextFileDialog(const std::string &target)
{
    auto seen = std::make_shared<SaveDialogSeen>();
    viewstest::whenModalShows(QString(), [seen, target](QWidget *modal) {
        auto *box = qobject_cast<QFileDialog *>(modal);
        if (!box) {
            ADD_FAILURE() << "no file dialog";
            modal->close();
            return;
        }
        seen->directory = box->directory().absolutePath();
        seen->filter = box->selectedNameFilter();
        // The dialog is given target and accepted, so the caller's command writes there without a
        // real choice.
        box->selectFile(QString::fromStdString(target));
        static_cast<QDialog *>(box)->accept();
    });
    return seen;
}

// The text of a command's item in the main menu.
QString menuText(CMainWnd *window, int id)
{
    for (QAction *popup : static_cast<QMainWindow *>(window->handle())->menuBar()->actions())
        if (popup->menu())
            for (QAction *item : popup->menu()->actions())
                if (item->data().toInt() == id)
                    return item->text();
    return {};
}

// Reads both the menu action and the toolbar button for id; a button may be absent, but a missing
// action fails the test and counts as disabled.
bool commandEnabled(CMainWnd *window, int id)
{
    QAction *menu = window->command(id);
    QAction *button = window->toolBar()->button(id);
    EXPECT_TRUE(menu) << id;
    // Menu item and toolbar button never disagree.
    if (menu && button) {
        EXPECT_EQ(menu->isEnabled(), button->isEnabled()) << id;
    }
    return menu && menu->isEnabled();
}

// Each pair of neighbours in a sequence is one step: connecting goes 0 to 1, 1 to 2, 2 to 4, 4 to
// 6 and 6 back to 0, and from 9 enters the cycle at 0. Online goes from 3 to 8 and stays; idle
// goes from 8 to 9 and stays. The unknown state 42 steps like not-registered, 0 to 9.
TEST(DeviceImages, BlinkingStatesStepThroughTheirImages)
{
    // Connecting blinks 0 1 2 4 6 0 ...; restarting and shutting down 8 5 6 7 8 ...
    const struct {
        int state;
        std::vector<int> sequence;
    } cases[] = {
        {kStateConnecting, {0, 1, 2, 4, 6, 0, 1}},
        {kStateConnecting, {9, 0, 1}},
        {kStateRestarting, {0, 8, 5, 6, 7, 8}},
        {kStateShuttingDown, {6, 7, 8, 5}},
        {kStateNotAnswering, {6, 0, 0}},
        {kStateOnline, {3, 8, 8}},
        {kStateIdle, {8, 9, 9}},
        {kStateNotRegistered, {0, 9}},
        {42, {0, 9}},
    };
    for (const auto &c : cases)
        for (size_t i = 0; i + 1 < c.sequence.size(); ++i)
            EXPECT_EQ(CDeviceView::nextImage(c.state, c.sequence[i]), c.sequence[i + 1])
                << c.state << " after " << c.sequence[i];
}

// With no devices every device command is off and only 40008 stays on; the status bar is simple
// and empty, the log shows its placeholder and the list shows a hint.
TEST_F(MainWindowTest, NoDevicesDisablesDeviceCommandsAndShowsAnEmptySimpleStatusBar)
{
    RecordingMainWnd *window = open({}, {});
    window->updateCommands();
    for (int id : {40007, 40009, 40013, 40014, 40015, 40016, 40021, 40022, 40023, 40024})
        EXPECT_FALSE(commandEnabled(window, id)) << id;
    EXPECT_TRUE(commandEnabled(window, 40008));
    EXPECT_TRUE(window->statusBar()->isSimple());
    EXPECT_TRUE(window->statusBar()->simpleText().isEmpty());
    EXPECT_EQ(window->deviceView()->itemCount(), 0);
    EXPECT_TRUE(window->logView()->placeholderShown());
    // The empty list says how to add the first device.
    auto *hint = window->deviceView()->view()->findChild<QLabel *>(QStringLiteral("emptyHint"));
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text().toStdString(), "No devices yet: Device > Add device...");
    viewstest::screenshot(window->handle(), "locator_empty_list_hint");
    // Check marks follow the flags.
    EXPECT_TRUE(window->command(40019)->isChecked());
    EXPECT_TRUE(window->command(40020)->isChecked());
    window->sendMessage(WM_COMMAND, makeCommandParam(40019, 0), 0);
    window->updateCommands();
    EXPECT_FALSE(window->command(40019)->isChecked());
    EXPECT_TRUE(window->toolBar()->handle()->isHidden());
    window->sendMessage(WM_COMMAND, makeCommandParam(40019, 0), 0);
    EXPECT_FALSE(window->toolBar()->handle()->isHidden());
    // This desktop has no notification area: minimising with the tray flag set stays a
    // plain minimise.
    ASSERT_TRUE(window->command(40017)->isChecked());
    window->handle()->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(window->inTray());
    EXPECT_FALSE(window->handle()->isHidden());
    // 40017 toggles its flag off; the check mark follows after updateCommands.
    window->sendMessage(WM_COMMAND, makeCommandParam(40017, 0), 0);
    window->updateCommands();
    EXPECT_FALSE(window->command(40017)->isChecked());
}

// Splitter limits and stored positions. drag sends the WM_NOTIFY a splitter sends while tracking
// or after a move; a nonzero result means the position was refused.
TEST_F(MainWindowTest, SplittersRefuseTheEdgesAndTheirPlacesOutliveTheWindow)
{
    RecordingMainWnd *window = open({kAlpha}, {});
    window->handle()->resize(800, 600);
    QApplication::processEvents();
    QWidget *client = window->logView()->handle()->parentWidget();
    auto drag = [&](int id, int code, int x, int y) {
        XSplitterNotify notify;
        notify.header = {window->item(id), static_cast<uintptr_t>(id), code};
        notify.x = x;
        notify.y = y;
        return window->sendMessage(WM_NOTIFY, static_cast<uintptr_t>(id),
                                   reinterpret_cast<intptr_t>(&notify));
    };
    // The edges: the vertical splitter is refused at x 50 and x width-50, accepted at 51 and
    // width-51; the horizontal one is refused at y 50 and y height-60, accepted at height-61.
    const struct {
        int id, x, y;
        bool refused;
    } cases[] = {
        {CMainWnd::kVerticalSplitterId, 40, 0, true},
        {CMainWnd::kVerticalSplitterId, 50, 0, true},
        {CMainWnd::kVerticalSplitterId, 51, 0, false},
        {CMainWnd::kVerticalSplitterId, client->width() - 50, 0, true},
        {CMainWnd::kVerticalSplitterId, client->width() - 51, 0, false},
        {CMainWnd::kHorizontalSplitterId, 200, 50, true},
        {CMainWnd::kHorizontalSplitterId, 200, client->height() - 60, true},
        {CMainWnd::kHorizontalSplitterId, 200, client->height() - 61, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(drag(c.id, XSplitter::kTracking, c.x, c.y) != 0, c.refused)
            << c.id << " " << c.x << "," << c.y;

    drag(CMainWnd::kVerticalSplitterId, XSplitter::kMoved, 220, 0);
    // A move to y height-154 leaves a log 150 high, as checked below.
    drag(CMainWnd::kHorizontalSplitterId, XSplitter::kMoved, 224, client->height() - 154);
    EXPECT_EQ(window->leftView(), 220);
    EXPECT_EQ(window->bottomView(), 150);
    EXPECT_EQ(window->deviceView()->handle()->width(), 220);
    EXPECT_EQ(window->logView()->handle()->height(), 150);
    // A bigger window gives the room to the parameter table; the log keeps its height.
    window->handle()->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(window->logView()->handle()->height(), 150);
    EXPECT_EQ(window->logView()->handle()->geometry().bottom(), client->height() - 1);
    // The minimum is the list's width plus 150, and the log's height plus 200: 370 by 350.
    EXPECT_EQ(window->handle()->minimumSize(), QSize(220 + 150, 150 + 200));

    // After the window is destroyed, the stored placement holds the splitter positions it last
    // had.
    window_.reset();
    auto settings = locator_settings::open();
    const auto placement =
        locator_settings::readWindowPlacement(*settings, locator_settings::Rect{0, 0, 1920, 1080});
    EXPECT_EQ(placement.leftView, 220);
    EXPECT_EQ(placement.bottomView, 150);
}

TEST_F(MainWindowTest, StatusBarFollowsTheCurrentDeviceOnlineAndOffline)
{
    // A short time-out, so the silent device is given up soon.
    RecordingMainWnd *window = open({kAlpha}, {kAlpha}, {"--fast-restart"}, 1);
    // With one device, that device is current from the start.
    CDeviceRecord *alpha = device("Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(window->currentDevice(), alpha);
    XStatusBar *bar = window->statusBar();
    // Three parts appear once the device is online: state, address and device mode.
    ASSERT_TRUE(waitFor([&] { return !bar->isSimple() && bar->partCount() == 3; }, kOnlineTimeoutMs))
        << simulator_->log();
    EXPECT_EQ(bar->text(0), "Online");
    EXPECT_EQ(bar->text(1), "127.0.0.1");
    EXPECT_TRUE(bar->text(2).startsWith("Device mode: ")) << bar->text(2).toStdString();
    EXPECT_TRUE(bar->hasIcon(0));
    window->updateCommands();
    // Every device command listed is on once the device is online.
    for (int id : {40007, 40009, 40015, 40016, 40021, 40022, 40023, 40024})
        EXPECT_TRUE(commandEnabled(window, id)) << id;
    // Clear of the focused view follows the focus; Save works wherever the focus is (the menu
    // opened from the keyboard): it saves the selected device's log.
    window->handle()->activateWindow();
    EXPECT_TRUE(waitFor([&] { return window->deviceView()->view()->hasFocus(); }));
    window->updateCommands();
    EXPECT_TRUE(commandEnabled(window, 40013));
    EXPECT_FALSE(commandEnabled(window, 40014));
    {
        const std::string target = (dir_.path() / "keyboard.log").string();
        const auto dialog = saveInNextFileDialog(target);
        // The dialog starts in the work directory; both paths are made canonical before comparing,
        // since the scratch path may reach it through links.
        window->command(40013)->trigger();
        EXPECT_EQ(dialog->directory.toStdString(), std::filesystem::canonical(dir_.path()).string());
        EXPECT_NE(dialog->filter.indexOf("*.log"), -1) << dialog->filter.toStdString();
        EXPECT_NE(devicetest::readFile(target).find("State: "), std::string::npos)
            << devicetest::readFile(target);
        EXPECT_EQ(bar->bar()->currentMessage().toStdString(), "Saved in " + target);
        // The dialog took the activation with it: the window takes it back.
        window->handle()->activateWindow();
        EXPECT_TRUE(waitFor([&] { return window->handle()->isActiveWindow(); }));
    }
    window->logView()->list()->setFocus();
    ASSERT_TRUE(waitFor([&] { return window->logView()->list()->hasFocus(); }));
    window->updateCommands();
    EXPECT_TRUE(commandEnabled(window, 40013));
    EXPECT_TRUE(commandEnabled(window, 40014));

    // The device stops answering: back to one part with the other icon.
    simulator_->toggleSilent();
    // Waits for any state numerically below kStateOnline.
    ASSERT_TRUE(waitFor([&] { return alpha->currentState() < kStateOnline; }, kOnlineTimeoutMs));
    ASSERT_TRUE(waitFor([&] { return bar->partCount() == 1; }));
    EXPECT_TRUE(bar->hasIcon(0));
    EXPECT_NE(bar->text(0), "Online");
    window->updateCommands();
    EXPECT_FALSE(commandEnabled(window, 40024));
}

TEST_F(MainWindowTest, SelectingAnotherDeviceSendsOneDeselectAndOneSelectToEachView)
{
    RecordingMainWnd *window = open({kAlpha, kBeta}, {});
    // A probe takes the parameter pane's place to count what reaches that pane.
    window->parameterView()->destroyWindow();
    auto *probe = new PaneProbe;
    ASSERT_TRUE(probe->create(window, CDeviceView::kParamViewId));
    CDeviceRecord *alpha = device("Alpha");
    CDeviceRecord *beta = device("Beta");
    // The last item is selected at the start.
    EXPECT_EQ(window->currentDevice(), beta);
    EXPECT_EQ(window->logView()->attachedDevice(), beta);
    // Cleared so only the selection change below is counted.
    window->notifications.entries.clear();

    window->deviceView()->selectItem(0);
    QApplication::processEvents();
    // Both the main window and the pane get exactly one deselect of Beta, then one select of
    // Alpha, in that order.
    for (const NotifyLog *log : {&window->notifications, &probe->notifications}) {
        EXPECT_EQ(log->count(DN_DESELECTED), 1);
        EXPECT_EQ(log->count(DN_SELECTED), 1);
        std::vector<std::pair<int, const void *>> order;
        for (const auto &e : log->entries)
            if (e.first == DN_SELECTED || e.first == DN_DESELECTED)
                order.push_back(e);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], (std::pair<int, const void *>{DN_DESELECTED, beta}));
        EXPECT_EQ(order[1], (std::pair<int, const void *>{DN_SELECTED, alpha}));
    }
    EXPECT_EQ(window->currentDevice(), alpha);
    EXPECT_EQ(window->logView()->attachedDevice(), alpha);
    // Selecting the current item again tells nobody.
    window->deviceView()->selectItem(0);
    EXPECT_EQ(window->notifications.count(DN_SELECTED), 1);
    // Created with new, so it is destroyed and deleted here.
    probe->destroyWindow();
    delete probe;
}

// Adding creates the device and opens its properties; closing the dialog without OK removes the
// device again, asks nothing, and leaves Alpha current.
TEST_F(MainWindowTest, AddedDeviceWhosePropertiesAreCancelledGoesWithoutAQuestion)
{
    RecordingMainWnd *window = open({kAlpha}, {});
    BoxAnswers boxes({});
    bool shown = false;
    viewstest::whenModalShows(QStringLiteral("dialog_129"), [&](QWidget *dialog) {
        shown = true;
        // The new device is the current one while its dialog is open.
        EXPECT_EQ(window->deviceView()->itemCount(), 2);
        EXPECT_EQ(window->deviceManager()->count(), 2u);
        dialog->close();
    });
    // sendMessage returns only after the modal dialog has closed, so shown is already set.
    window->sendMessage(WM_COMMAND, makeCommandParam(40008, 0), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(window->deviceView()->itemCount(), 1);
    EXPECT_EQ(window->deviceManager()->count(), 1u);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(window->currentDevice(), device("Alpha"));
}

// OK in the properties dialog of the current device renames it in the list and in the manager.
TEST_F(MainWindowTest, PropertiesAppliedRenameTheItemAndTheDevice)
{
    RecordingMainWnd *window = open({kAlpha, kBeta}, {});
    BoxAnswers boxes({});
    bool shown = false;
    viewstest::whenModalShows(QStringLiteral("dialog_129"), [&](QWidget *dialog) {
        shown = true;
        auto *name = dialog->findChild<QLineEdit *>("control_1015");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), "Beta");
        name->setText("Backbone");
        dialog->findChild<QPushButton *>("control_1")->click();
    });
    // The accelerator and menu path: the device view opens the selected device's dialog.
    window->sendMessage(WM_COMMAND, makeCommandParam(40007, 0), 0);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(boxes.seen.empty());
    // Item 1 is Beta's, the second in the configuration.
    EXPECT_EQ(window->deviceView()->iconView()->item(1)->text(), "Backbone");
    EXPECT_EQ(device("Backbone"), window->currentDevice());
    EXPECT_EQ(device("Beta"), nullptr);
}

// The configuration file is removed first, so finding Alpha in it afterwards shows the change
// wrote it anew. Two forms are filled: the login with the old password, then the new password
// twice.
TEST_F(MainWindowTest, ChangePasswordLogsInSetsTheNewOneAndRewritesTheConfiguration)
{
    RecordingMainWnd *window = open({kAlpha}, {});
    storePassword("secret");
    std::filesystem::remove(dir_.path() / "lanlocator.conf");
    BoxAnswers boxes({});
    PasswordForms forms("secret", "fresh");
    window->sendMessage(WM_COMMAND, makeCommandParam(40025, 0), 0);
    EXPECT_EQ(forms.filled, 2);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    EXPECT_TRUE(credentials::credentialStore().verify("admin", "fresh"));
    std::ifstream file(dir_.path() / "lanlocator.conf");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
}

// The first delete is answered No and keeps both devices; the second, answered Yes, removes Beta
// and its item.
TEST_F(MainWindowTest, DeleteAsksAndRemovesOnlyOnYes)
{
    RecordingMainWnd *window = open({kAlpha, kBeta}, {});
    BoxAnswers boxes({QMessageBox::No, QMessageBox::Yes});
    window->sendMessage(WM_COMMAND, makeCommandParam(40009, 0), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(window->deviceManager()->count(), 2u);
    EXPECT_EQ(window->currentDevice(), device("Beta"));

    window->sendMessage(WM_COMMAND, makeCommandParam(40009, 0), 0);
    ASSERT_EQ(boxes.seen.size(), 2u);
    // The question names the device in quotes, under the title "Delete device" with a warning
    // icon.
    EXPECT_TRUE(boxes.seen[1].text.contains("'Beta'")) << boxes.seen[1].text.toStdString();
    EXPECT_EQ(boxes.seen[1].title, "Delete device");
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(window->deviceManager()->count(), 1u);
    EXPECT_EQ(window->deviceView()->itemCount(), 1);
    EXPECT_EQ(device("Beta"), nullptr);
    // The remaining device is selected and current everywhere.
    EXPECT_EQ(window->currentDevice(), device("Alpha"));
    EXPECT_EQ(window->logView()->attachedDevice(), device("Alpha"));
    // The deletion deselects Beta once.
    EXPECT_EQ(window->notifications.count(DN_DESELECTED), 1);
}

// A reboot from the menu asks two questions, the restart and then its flag; the device goes
// through restarting, the simulator logs the restart, and the status bar shows Online again.
TEST_F(MainWindowTest, RebootFromTheMenuReachesTheSimulatorAndTheDeviceComesBack)
{
    RecordingMainWnd *window = open({kAlpha}, {kAlpha});
    CDeviceRecord *alpha = device("Alpha");
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    window->updateCommands();
    QAction *reboot = window->command(40024);
    ASSERT_TRUE(reboot && reboot->isEnabled());
    // Yes to the restart, No to the flag.
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::No});
    reboot->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, "Restart the device 'Alpha'?");
    EXPECT_EQ(boxes.seen[0].title, "Device command");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
    // The device commands are off while the command runs, as the check of 40024 below shows.
    ASSERT_TRUE(waitFor([&] { return alpha->currentState() == kStateRestarting; }, kOnlineTimeoutMs))
        << simulator_->log();
    // While the command runs the device commands are off.
    window->updateCommands();
    EXPECT_FALSE(commandEnabled(window, 40024));
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    EXPECT_NE(simulator_->log().find("restarting"), std::string::npos) << simulator_->log();
    EXPECT_TRUE(waitFor([&] { return window->statusBar()->text(0) == "Online"; }))
        << window->statusBar()->text(0).toStdString();
}

TEST_F(MainWindowTest, ScreenshotsOfThreeDevicesInEnglishAndRussian)
{
    // Gamma is configured but not simulated, so it stays without an answer in the pictures.
    RecordingMainWnd *window = open({kAlpha, kBeta, kGamma}, {kAlpha, kBeta}, {"--restart-ms", "60000"});
    window->handle()->resize(900, 620);
    CDeviceRecord *alpha = device("Alpha");
    CDeviceRecord *beta = device("Beta");
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    ASSERT_TRUE(waitForState(beta, kStateOnline)) << simulator_->log();
    // Beta is restarted straight through the manager, without questions, so it shows the
    // restarting state when the picture is taken.
    ASSERT_TRUE(window->deviceManager()->rebootInNormalMode(beta, false));
    ASSERT_TRUE(waitForState(beta, kStateRestarting));
    window->deviceView()->selectItem(0);
    ASSERT_TRUE(waitFor([&] { return window->statusBar()->partCount() == 3; }));
    // Only a CDeviceParamView has the table read here.
    auto *parameters = dynamic_cast<CDeviceParamView *>(window->parameterView());
    ASSERT_TRUE(parameters);
    EXPECT_TRUE(waitFor([&] { return parameters->table()->rowCount() > 0; }));
    // Without stored widths the names show whole.
    EXPECT_GT(parameters->table()->columnWidth(0),
              parameters->table()->fontMetrics().horizontalAdvance("Configuration version"));
    window->updateCommands();
    QApplication::processEvents();
    viewstest::screenshot(window->handle(), "locator_main_window");

    // The language changes under the running window: menus and texts follow.
    auto russian = viewstest::useBundle("ru");
    ASSERT_TRUE(russian);
    // 0x0419 is the same value as kRussian below.
    window->languageChanged(nullptr, russian, 0x0419);
    window->updateCommands();
    QApplication::processEvents();
    const QString firstMenu = window->mainWindow()->menuBar()->actions().value(0)->text();
    EXPECT_FALSE(firstMenu.contains("Device")) << firstMenu.toStdString();
    EXPECT_NE(window->statusBar()->text(0), "Online");
    // The restarting device's parameters are rebuilt as it blinks, now with Russian names.
    window->deviceView()->selectItem(1);
    waitFor(
        [&] {
            const QTableWidgetItem *name = parameters->table()->item(0, 0);
            // A first character at or above 0x400 lies in the Cyrillic range that wordsOf uses
            // too, so the name is in Russian.
            return name && !name->text().isEmpty() && name->text().front().unicode() >= 0x400;
        },
        5000);
    viewstest::screenshot(window->handle(), "locator_main_window_ru");
    // Back to English for the cases that follow.
    viewstest::useBundle("en");
}

}  // namespace

namespace {

// The program as it starts: login with the stored password, then the main window with the
// devices of the configuration, online against the simulator; exit keeps the device list.
TEST_F(MainWindowTest, LoginThenTheMainWindowWatchesTheConfiguredDevices)
{
    // The whole program: the stored checksum makes login ask for "pw"; a 10 ms timer fills and
    // submits the login dialog once, then finds the CMainWnd among the top-level widgets, waits
    // for Online, records the status text and destroys the frame. The run must then return 0 and
    // keep Alpha in the configuration.
    simulator_ = std::make_unique<testsupport::ZncpSimProcess>(
        std::vector<std::string>{"--device", simulatorDevice(kAlpha)});
    ASSERT_TRUE(simulator_->running());
    credentials::CCredentialStore maker;
    maker.setCredentials("admin", "pw");
    std::ofstream(dir_.path() / "lanlocator.conf")
        << "[general]\nuser=admin\nchecksum=" << maker.computeChecksum()
        << "\n\n[device-0]\nname = Alpha\nmodel = " << kAlpha.model << "\nfactory_number = " << kAlpha.factory
        << "\n";

    bool loggedIn = false;
    QString statusSeen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (w->objectName() == "dialog_10" && !loggedIn) {
                loggedIn = true;
                w->findChild<QLineEdit *>("control_1051")->setText("pw");
                w->findChild<QPushButton *>("control_1")->click();
                return;
            }
            auto *frame = dynamic_cast<CMainWnd *>(XWnd::fromHandle(w));
            if (!frame)
                continue;
            poll.stop();
            waitFor([&] { return frame->statusBar()->text(0) == "Online"; }, kOnlineTimeoutMs);
            statusSeen = frame->statusBar()->text(0);
            frame->destroyWindow();
            return;
        }
    });
    poll.start(10);

    // Saved and put back after the run, which may change the current directory.
    const std::string cwd = std::filesystem::current_path().string();
    const char *bin = std::getenv("QV_BIN_DIR");
    std::vector<std::string> arguments{"lanlocator", "--workdir", dir_.path().string(), "--broadcast",
                                       "127.0.0.1:" + std::to_string(simulator_->port())};
    // argv points into the strings of arguments, which live until the end of the test.
    std::vector<char *> argv;
    for (std::string &a : arguments)
        argv.push_back(a.data());
    int exitCode = -1;
    {
        // The application lives only in this block, so it is gone before the directory and bundle
        // are restored and the results are checked.
        CMyApplication application(static_cast<int>(argv.size()), argv.data(), bin ? bin : ".");
        application.setMainWindowFactory([](const WindowOptions &options) -> std::unique_ptr<CLocatorFrame> {
            return std::make_unique<CMainWnd>(options);
        });
        exitCode = application.run();
    }
    std::filesystem::current_path(cwd);
    // The run may leave another bundle in place; the later cases expect English.
    viewstest::useBundle("en");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(statusSeen, "Online") << simulator_->log();
    std::ifstream file(dir_.path() / "lanlocator.conf");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
}

}  // namespace

namespace {

// Lines of a device's event log that hold `text`.
int logLinesWith(CDeviceRecord *record, const std::string &text)
{
    // Counts, under the log lock, the entries that contain text.
    eventlog::LogLock lock(record->eventLog);
    int n = 0;
    for (size_t i = 0; i < record->eventLog.count(); ++i)
        n += record->eventLog.entry(i).find(text) != std::string::npos;
    return n;
}

std::string configurationText(const viewstest::ScratchDir &dir)
{
    return devicetest::readFile((dir.path() / "lanlocator.conf").string());
}

// The flag question can be left: Escape and Cancel send nothing. It explains the flag, and the
// event log says whether the command went out with it.
TEST_F(MainWindowTest, CancelAtTheFlagQuestionSendsNothingAndTheLogSaysTheFlag)
{
    // Leaving the flag question by Escape (NoButton) or Cancel sends nothing: no pending command
    // and the device still online. Then Yes to both questions sends the command with its flag, and
    // the log says so once.
    RecordingMainWnd *window = open({kAlpha}, {kAlpha});
    CDeviceRecord *alpha = device("Alpha");
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    for (const auto leave : {QMessageBox::NoButton, QMessageBox::Cancel}) {
        SCOPED_TRACE(int(leave));
        window->updateCommands();
        QAction *reboot = window->command(40023);
        ASSERT_TRUE(reboot && reboot->isEnabled());
        BoxAnswers boxes({QMessageBox::Yes, leave});
        reboot->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u);
        // The flag question's informative text explains the flag and names bit 7.
        EXPECT_NE(boxes.seen[1].details.indexOf(QStringLiteral("bit 7")), -1)
            << boxes.seen[1].details.toStdString();
        // Sending is synchronous: had anything gone out, the command would be pending now.
        std::lock_guard<std::recursive_mutex> lock(alpha->lock);
        EXPECT_EQ(alpha->pendingCommand, nullptr);
        EXPECT_EQ(alpha->state, kStateOnline);
    }
    // Neither cancelled attempt wrote a "goes out" line.
    EXPECT_EQ(logLinesWith(alpha, "goes out"), 0);

    window->updateCommands();
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes});
    window->command(40024)->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(logLinesWith(alpha, "The command RebootInNormalMode goes out with its flag set."), 1);
    ASSERT_TRUE(waitFor([&] { return alpha->currentState() == kStateRestarting; }, kOnlineTimeoutMs))
        << simulator_->log();
}

// While FileSizeLimit(16) is in scope, writing the configuration fails. Two failing renames in a
// row show one error box, and the file keeps its old text; a rename that writes ends the run, and
// the next failure shows a second box.
TEST_F(MainWindowTest, FailedWritesShowOneBoxPerRunOfFailuresAndKeepTheFile)
{
    RecordingMainWnd *window = open({kAlpha}, {});
    CDeviceRecord *alpha = device("Alpha");
    BoxAnswers boxes({});
    const std::string before = configurationText(dir_);
    auto rename = [&](const char *name) {
        DeviceConfiguration edited = alpha->configuration();
        std::strcpy(edited.name, name);
        window->deviceManager()->applyConfiguration(alpha, edited);
    };
    {
        devicetest::FileSizeLimit full(16);
        rename("First");
        rename("Second");
    }
    ASSERT_TRUE(waitFor([&] { return boxes.seen.size() == 1; }));
    // Posted events are delivered before counting, so a second box, had one been posted, would
    // already be seen.
    ASSERT_TRUE(qttest::deliverPostedEvents());
    ASSERT_EQ(boxes.seen.size(), 1u) << "once for the run, not for every change";
    const std::string path = (dir_.path() / "lanlocator.conf").string();
    EXPECT_TRUE(boxes.seen[0].text.startsWith(
        QString::fromStdString("The device list could not be saved in " + path + ": File too large.")))
        << boxes.seen[0].text.toStdString();
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(configurationText(dir_), before);

    rename("Third");  // written: the run ends
    EXPECT_NE(configurationText(dir_).find("name = Third"), std::string::npos);
    {
        devicetest::FileSizeLimit full(16);
        rename("Fourth");
    }
    ASSERT_TRUE(waitFor([&] { return boxes.seen.size() == 2; })) << "a new run is told again";
}

// With autolog on and the file limit in place, two log lines that cannot be written show one error
// box and add one "could not be written" line to the log.
TEST_F(MainWindowTest, AFailedAutologWriteShowsOneBoxPerRunOfFailures)
{
    open({kAlpha}, {});
    CDeviceRecord *alpha = device("Alpha");
    BoxAnswers boxes({});
    alpha->eventLog.setAutolog(true);
    {
        devicetest::FileSizeLimit full(16);
        alpha->eventLog.addText("Ia line longer than the sixteen bytes the disk has left");
        alpha->eventLog.addText("Iand another one, as long");
    }
    ASSERT_TRUE(waitFor([&] { return boxes.seen.size() == 1; }));
    // Gives a second box time to appear if one were coming.
    QTest::qWait(100);
    ASSERT_EQ(boxes.seen.size(), 1u) << "once for the run, not for every line";
    EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromStdString(
        "The event log could not be written to " + alpha->eventLog.logFilePath() + ": File too large.")))
        << boxes.seen[0].text.toStdString();
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(logLinesWith(alpha, "could not be written"), 1);
    // Autolog is turned off again before the fixture tears down.
    alpha->eventLog.setAutolog(false);
}

// A device key sealed with a different password cannot be opened: the configuration is copied to
// one backup, which still holds the device's section, and one warning box ends with the backup's
// path.
TEST_F(MainWindowTest, AKeyThatDoesNotOpenIsKeptInABackupNamedInABox)
{
    credentials::CCredentialStore other;
    other.setCredentials("admin", "another password");
    const Device sealed{"Sealed", kAlpha.model, 4711,
                        "key = " + other.sealDeviceKey("ABCDEFGHIJKLMNOPQRSTUV") + "\n"};
    BoxAnswers boxes({});
    open({sealed}, {});
    ASSERT_TRUE(waitFor([&] { return boxes.seen.size() == 1; }));
    const auto backups = devicetest::backupsIn(dir_.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_NE(devicetest::readFile(backups[0].string()).find("name = Sealed"), std::string::npos);
    EXPECT_TRUE(
        boxes.seen[0].text.endsWith(QString::fromStdString("is kept in " + backups[0].string() + ".")))
        << boxes.seen[0].text.toStdString();
    EXPECT_EQ(boxes.seen[0].title, "Warning");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
}

// A password change whose configuration write fails says so in one box and leaves the old password
// and the file as they were.
TEST_F(MainWindowTest, AFailedPasswordChangeKeepsTheOldPassword)
{
    RecordingMainWnd *window = open({kAlpha}, {});
    storePassword("secret");
    // Written first, so there is a file to compare before and after.
    window->deviceManager()->writeConfiguration();
    const std::string before = configurationText(dir_);
    BoxAnswers boxes({});
    PasswordForms forms("secret", "fresh");
    {
        devicetest::FileSizeLimit full(16);
        window->sendMessage(WM_COMMAND, makeCommandParam(40025, 0), 0);
    }
    EXPECT_EQ(forms.filled, 2);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith("The password was not changed:"))
        << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(boxes.seen[0].text.contains("File too large")) << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(credentials::credentialStore().verify("admin", "secret"));
    EXPECT_FALSE(credentials::credentialStore().verify("admin", "fresh"));
    EXPECT_EQ(configurationText(dir_), before);
}

// Apply with Alpha's name, model and factory number gives the name "Alpha (2)", leaves
// control_1018 unchecked and puts "3" in control_1049, and the stored configuration then reads
// "enabled = no". A second Apply, then OK, logs exactly two changes.
TEST_F(MainWindowTest, PropertiesShowWhatWasStoredOfferEveryModelAndOkAfterApplyAppliesNothing)
{
    RecordingMainWnd *window = open({kAlpha, kBeta}, {});
    CDeviceRecord *beta = device("Beta");
    ASSERT_EQ(window->currentDevice(), beta);
    // The configuration-changed resource string without its first character is the text searched
    // for in the log.
    const std::string changed = resources::loadString(resources::ids::kLogConfigurationChanged)->substr(1);
    BoxAnswers boxes({});
    bool shown = false;
    viewstest::whenModalShows(QStringLiteral("dialog_129"), [&](QWidget *dialog) {
        shown = true;
        auto *name = dialog->findChild<QLineEdit *>("control_1015");
        auto *model = dialog->findChild<QComboBox *>("control_1044");
        ASSERT_TRUE(name && model);
        // Beta's own model, among all three.
        EXPECT_EQ(model->count(), 3);
        EXPECT_EQ(model->currentText(), "Quelt QV-5200/QV-5240");
        // Alpha's name and Alpha's model and factory number: a duplicate.
        name->setText("Alpha");
        // Index 0 is Alpha's model in the three-entry list.
        model->setCurrentIndex(0);
        dialog->findChild<QLineEdit *>("control_1045")->setText(QString::number(kAlpha.factory));
        dialog->findChild<QLineEdit *>("control_1049")->clear();
        dialog->findChild<QPushButton *>("control_1005")->click();
        EXPECT_EQ(name->text(), "Alpha (2)");
        EXPECT_FALSE(dialog->findChild<QCheckBox *>("control_1018")->isChecked());
        EXPECT_EQ(dialog->findChild<QLineEdit *>("control_1049")->text(), "3");
        EXPECT_EQ(dialog->windowTitle(), "Properties of 'Alpha (2)'");
        // Then the device's own model again, and OK.
        model->setCurrentIndex(2);
        dialog->findChild<QLineEdit *>("control_1045")->setText(QString::number(kBeta.factory));
        dialog->findChild<QPushButton *>("control_1005")->click();
        dialog->findChild<QPushButton *>("control_1")->click();
    });
    window->sendMessage(WM_COMMAND, makeCommandParam(40007, 0), 0);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(logLinesWith(beta, changed), 2) << "two applies, and nothing more on OK";
    const DeviceConfiguration stored = beta->configuration();
    EXPECT_STREQ(stored.name, "Alpha (2)");
    // Model index 2 stores code 0x5301 and is written as QV-5300.
    EXPECT_EQ(stored.modelCode, 0x5301u);
    EXPECT_EQ(window->deviceView()->iconView()->item(1)->text(), "Alpha (2)");
    EXPECT_NE(configurationText(dir_).find("name = Alpha (2)\nenabled = no\nmodel = QV-5300\n"),
              std::string::npos)
        << configurationText(dir_);
}

// A configuration filled to capacity with disabled devices: adding one more shows one box giving
// the limit of 256 and adds nothing.
TEST_F(MainWindowTest, AddingBeyondTheCapacitySaysWhy)
{
    std::vector<Device> full;
    for (uint32_t i = 0; i < CDeviceManager::kCapacity; ++i)
        full.push_back({"D" + std::to_string(i), kAlpha.model, 1000 + i, "enabled = no\n"});
    RecordingMainWnd *window = open(full, {});
    ASSERT_EQ(window->deviceManager()->count(), CDeviceManager::kCapacity);
    BoxAnswers boxes({});
    window->sendMessage(WM_COMMAND, makeCommandParam(40008, 0), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "The device list is full: the locator keeps at most 256 devices.");
    EXPECT_EQ(window->deviceManager()->count(), CDeviceManager::kCapacity);
    EXPECT_EQ(window->deviceView()->itemCount(), static_cast<int>(CDeviceManager::kCapacity));
}

TEST_F(MainWindowTest, APendingCommandShowsNoTimeUntilTheDeviceGaveItsDeadline)
{
    // Disabled, so nothing but this case moves its state.
    RecordingMainWnd *window = open({{"Quiet", kAlpha.model, 999, "enabled = no\n"}}, {});
    CDeviceRecord *quiet = device("Quiet");
    ASSERT_EQ(window->currentDevice(), quiet);
    // Sets the record's state and command fields under its lock, then notifies, as the device
    // thread would after a change.
    auto show = [&](bool known, uint32_t deadline) {
        {
            std::lock_guard<std::recursive_mutex> lock(quiet->lock);
            quiet->state = kStateOnline;
            quiet->pendingCommand = CDeviceManager::kRebootInNormalMode;
            quiet->commandDeadlineKnown = known;
            quiet->commandDeadline = deadline;
        }
        quiet->notifyChanged();
    };
    // Without a known deadline the status shows plain "Online" even though a command is pending.
    show(false, 0);
    ASSERT_TRUE(waitFor([&] { return window->statusBar()->partCount() == 3; }));
    QApplication::processEvents();
    EXPECT_EQ(window->statusBar()->text(0), "Online");
    // A deadline 5000 ms from now shows as "Online (5 s left)".
    show(true, platform::tickCount() + 5000);
    EXPECT_TRUE(waitFor([&] { return window->statusBar()->text(0) == "Online (5 s left)"; }))
        << window->statusBar()->text(0).toStdString();
    // The record is left with no pending command and a not-registered state when the test ends.
    std::lock_guard<std::recursive_mutex> lock(quiet->lock);
    quiet->pendingCommand = nullptr;
    quiet->state = kStateNotRegistered;
}

// Windows are made and destroyed while 256 devices come and go: no change may reach a view
// that is gone, the parameter lists are worded on the window's thread only, and events for
// records are checked before they are read (the sanitizers watch).
TEST_F(MainWindowTest, WindowsComeAndGoWhile256DevicesChangeState)
{
    // All 256 configured devices are simulated, with --quiet and a timeout of 1 second each.
    std::vector<Device> devices;
    std::vector<std::string> arguments{"--quiet"};
    for (uint32_t i = 0; i < CDeviceManager::kCapacity; ++i) {
        devices.push_back({"D" + std::to_string(i), kAlpha.model, 2000 + i});
        arguments.push_back("--device");
        arguments.push_back(simulatorDevice(devices.back()));
    }
    open(devices, {}, arguments, 1);
    CDeviceRecord *first = device("D0");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForState(first, kStateOnline));
    constexpr int kRounds = 8;
    constexpr int kProbeId = 4242;
    // Each round edits the first device's timeout between 1 and 2, selects items 0, 50, 100, 150
    // and 200, toggles the simulator's silence, waits, and then destroys and recreates the window
    // with the same options.
    for (int round = 0; round < kRounds; ++round) {
        // The window works on while the devices keep changing state.
        for (int i = 0; i < 5; ++i) {
            DeviceConfiguration edited = first->configuration();
            edited.timeout = 1 + (i % 2);
            window_->deviceManager()->applyConfiguration(first, edited);
            window_->deviceView()->selectItem(i * 50);
            QTest::qWait(20);
        }
        // Every device falls silent or comes back about when the window goes.
        simulator_->toggleSilent();
        // The waits are 900, 950, 1000 and 1050 ms in turn, so the window goes at different points
        // around the one-second timeout.
        QTest::qWait(900 + 50 * (round % 4));
        WindowOptions options = window_->options();
        // A child of the window being destroyed, so its onDestroy runs as the window's views go.
        ThreadProbe probe(window_->deviceManager());
        ASSERT_TRUE(probe.create(window_.get(), kProbeId));
        window_.reset();
        EXPECT_FALSE(probe.threadRanAtDestroy) << "the device thread stops before any view goes";
        window_ = std::make_unique<RecordingMainWnd>(options);
        ASSERT_TRUE(window_->createMainWindow());
        // Looked up again in the new window's manager for the next round.
        first = device("D0");
        ASSERT_EQ(window_->deviceManager()->count(), CDeviceManager::kCapacity);
    }
}

}  // namespace

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <algorithm>
#include <set>

#include "lanlocator/framework/x_application.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/shell/locator_frame.h"

namespace {

// Locale ids passed to selectLocale and languageChanged.
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kRussian = 0x0419;

// A first run (no placement stored) opens at a size that shows the three panes, both columns of
// the parameter table, every menu and toolbar button and the whole status bar; in both languages.
TEST_F(MainWindowTest, AFirstRunShowsEveryPaneAndTheWholeStatusBar)
{
    // For each language the settings are cleared, so no placement is stored; the window must fit
    // the screen's available area with every label, menu, toolbar button and parameter cell at
    // least as wide as its text needs.
    for (const char *language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(viewstest::useBundle(language));
        locator_settings::open()->clear();
        RecordingMainWnd *window = open({kAlpha}, {kAlpha});
        ASSERT_TRUE(waitForState(device("Alpha"), kStateOnline)) << simulator_->log();
        XStatusBar *bar = window->statusBar();
        ASSERT_TRUE(waitFor([&] { return bar->partCount() == 3 && !bar->text(2).isEmpty(); }));
        auto *table = static_cast<CDeviceParamView *>(window->parameterView())->table();
        ASSERT_TRUE(waitFor([&] { return table->rowCount() > 0; }));
        QApplication::processEvents();
        QWidget *frame = window->handle();
        const QRect area = frame->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(frame->geometry())) << frame->width() << "x" << frame->height();

        // The status bar's texts whole ("Device mode: Normal", not "Device mode:").
        int labels = 0;
        for (QLabel *label : bar->handle()->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            ++labels;
            // A label narrower than its size hint would cut its text.
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
        EXPECT_EQ(labels, 3);
        // Every menu title and toolbar button shown, none behind an extension arrow.
        auto *main = static_cast<QMainWindow *>(frame);
        EXPECT_GE(main->menuBar()->width(), main->menuBar()->sizeHint().width());
        EXPECT_GE(window->toolBar()->toolBar()->width(), window->toolBar()->toolBar()->sizeHint().width());
        // The panes: the list as placed, the log at its height, the parameters with both
        // columns' texts whole and the first ten rows in sight.
        EXPECT_EQ(window->deviceView()->handle()->width(), window->leftView());
        EXPECT_EQ(window->logView()->handle()->height(), window->bottomView());
        EXPECT_GE(window->logView()->handle()->width(), 150);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < 2; ++column) {
                QTableWidgetItem *cell = table->item(row, column);
                if (!cell)
                    continue;
                EXPECT_GE(table->visualItemRect(cell).width(),
                          table->fontMetrics().horizontalAdvance(cell->text()))
                    << cell->text().toStdString();
            }
        // Ten rows, or fewer when the table has fewer.
        const int rowsInSight = std::min(table->rowCount(), 10);
        EXPECT_GE(table->viewport()->height(), rowsInSight * table->verticalHeader()->defaultSectionSize());
        viewstest::screenshot(frame, std::string("locator_first_run_") + language);
        window_.reset();
    }
    // A placement once stored is the user's: the next start keeps it.
    ASSERT_TRUE(viewstest::useBundle("en"));
    {
        auto settings = locator_settings::open();
        locator_settings::WindowPlacement placement;
        // The Rect holds left, top, right and bottom: 60, 70, 560, 420 give a window 500 wide and
        // 350 high at 60, 70.
        placement.rect = {60, 70, 560, 420};
        placement.bottomView = 120;
        locator_settings::writeWindowPlacement(*settings, placement);
    }
    RecordingMainWnd *window = open({kAlpha}, {});
    EXPECT_EQ(window->handle()->geometry(), QRect(60, 70, 500, 350));
}

// Log > Save parameters saves the parameter list from wherever the focus is, with the same
// dialog and confirmation as the log; its shortcut is Ctrl+Shift+S.
TEST_F(MainWindowTest, SaveParametersFromTheLogMenu)
{
    // With the focus in the log list, Ctrl+Shift+S, passed as the event loop would to
    // preTranslateMessage, saves the parameter list: the file has the factory number and no log
    // line, and the focus comes back.
    RecordingMainWnd *window = open({kAlpha}, {kAlpha});
    CDeviceRecord *alpha = device("Alpha");
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    window->handle()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->logView()->list()->isVisible(); }));
    window->logView()->list()->setFocus();
    ASSERT_TRUE(waitFor([&] { return window->logView()->list()->hasFocus(); }));
    window->updateCommands();
    ASSERT_TRUE(commandEnabled(window, CMainWnd::kCmdSaveParameters));
    EXPECT_EQ(menuText(window, CMainWnd::kCmdSaveParameters).toStdString(),
              "Save pa&rameters...\tCtrl+Shift+S");
    const std::string target = (dir_.path() / "parameters.txt").string();
    const auto dialog = saveInNextFileDialog(target);
    // The accelerator, as the loop's pre-translation hands it to the window.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // preTranslateMessage returns true once it has taken the key as an accelerator.
    EXPECT_TRUE(window->preTranslateMessage(window->logView()->list(), &key));
    EXPECT_EQ(dialog->directory.toStdString(), std::filesystem::canonical(dir_.path()).string());
    EXPECT_NE(dialog->filter.indexOf("*.txt"), -1) << dialog->filter.toStdString();
    const std::string saved = devicetest::readFile(target);
    EXPECT_NE(saved.find("Factory number: 4711\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("State: Online."), std::string::npos) << "the parameters, not the log: " << saved;
    EXPECT_EQ(window->statusBar()->bar()->currentMessage().toStdString(), "Saved in " + target);
    // Focus is back where it was once the dialog closed.
    EXPECT_TRUE(waitFor([&] { return window->logView()->list()->hasFocus(); }));
}

// Each device command has a shortcut and each is still asked; No sends nothing.
TEST_F(MainWindowTest, DeviceCommandShortcutsAreStillConfirmed)
{
    // Ctrl+Shift with R, U, N or D runs commands 40022, 40023, 40024 and 40021, each shown in its
    // menu text and each asked first; No sends nothing.
    RecordingMainWnd *window = open({kAlpha}, {kAlpha});
    CDeviceRecord *alpha = device("Alpha");
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    const struct {
        Qt::Key key;
        int command;
        const char *question;
    } cases[] = {
        {Qt::Key_R, 40022, "Restart"},
        {Qt::Key_U, 40023, "Restart"},
        {Qt::Key_N, 40024, "Restart"},
        {Qt::Key_D, 40021, "Shut"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        window->updateCommands();
        ASSERT_TRUE(commandEnabled(window, c.command));
        const QString text = menuText(window, c.command);
        // QKeySequence builds the shortcut text in the form the menu shows after its tab.
        EXPECT_TRUE(
            text.endsWith("\t" + QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | c.key).toString()))
            << text.toStdString();
        BoxAnswers boxes({QMessageBox::No});
        QKeyEvent key(QEvent::KeyPress, c.key, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(window->preTranslateMessage(window->deviceView()->handle(), &key));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_TRUE(boxes.seen[0].text.contains("Alpha")) << boxes.seen[0].text.toStdString();
        EXPECT_TRUE(boxes.seen[0].text.contains(c.question)) << boxes.seen[0].text.toStdString();
        std::lock_guard<std::recursive_mutex> lock(alpha->lock);
        EXPECT_EQ(alpha->pendingCommand, nullptr);
        EXPECT_EQ(alpha->state, kStateOnline);
    }
}

// The pane with the keyboard has a ring in the highlight colour; the others do not. A dialog
// that closes gives the focus back to the pane it came from; the log's Clear asks first.
TEST_F(MainWindowTest, FocusRingAndFocusBackAfterADialogAndClearAsks)
{
    // Only the focused pane shows a ring; Clear of the log asks and No keeps the lines; each
    // dialog gives the focus back to the pane it was opened from.
    RecordingMainWnd *window = open({kAlpha}, {});
    CDeviceRecord *alpha = device("Alpha");
    alpha->eventLog.addText("IA line worth keeping");
    QWidget *frame = window->handle();
    frame->activateWindow();
    ASSERT_TRUE(waitFor([&] { return frame->isActiveWindow(); }));
    QWidget *panes[] = {window->deviceView()->handle(), window->parameterView()->handle(),
                        window->logView()->handle()};
    const QColor ring = frame->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor idleRing = frame->palette().color(QPalette::Inactive, QPalette::Highlight);
    // A pane counts as ringed when the middle pixel of its left edge and of its top edge are both
    // the highlight colour, active or inactive.
    auto ringed = [&](QWidget *pane) {
        const QImage picture = pane->grab().toImage();
        const auto isRing = [&](const QColor &colour) { return colour == ring || colour == idleRing; };
        return isRing(picture.pixelColor(0, picture.height() / 2)) &&
               isRing(picture.pixelColor(picture.width() / 2, 0));
    };
    for (QWidget *focused : panes) {
        focused->setFocus();
        ASSERT_TRUE(waitFor([&] { return focused->hasFocus(); }));
        QApplication::processEvents();
        for (QWidget *pane : panes)
            EXPECT_EQ(ringed(pane), pane == focused) << pane->metaObject()->className();
    }
    viewstest::screenshot(frame, "locator_focus_ring");

    // Clear of the focused log: asked, No keeps the lines, and the focus comes back.
    QWidget *log = window->logView()->handle();
    log->setFocus();
    ASSERT_TRUE(waitFor([&] { return log->hasFocus(); }));
    {
        BoxAnswers boxes({QMessageBox::No});
        // kCmdClearFocused with the log focused asks with the text checked below; No leaves the
        // line there.
        window->sendMessage(WM_COMMAND, makeCommandParam(CMainWnd::kCmdClearFocused, 0), 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text.toStdString(),
                  "Clear the event log of Alpha? Its lines cannot be brought "
                  "back; a log file kept on disk stays as it is.");
        EXPECT_EQ(boxes.seen[0].title, "Clear event log");
        EXPECT_EQ(logLinesWith(alpha, "A line worth keeping"), 1);
    }
    EXPECT_TRUE(waitFor([&] { return frame->isActiveWindow() && log->hasFocus(); }));
    {
        BoxAnswers boxes({QMessageBox::Yes});
        // kCmdClearLog answered Yes removes the line.
        window->sendMessage(WM_COMMAND, makeCommandParam(CMainWnd::kCmdClearLog, 0), 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(logLinesWith(alpha, "A line worth keeping"), 0);
    }
    EXPECT_TRUE(waitFor([&] { return frame->isActiveWindow() && log->hasFocus(); }));
    // The properties dialog, opened from the device list, gives the focus back to it.
    QWidget *list = window->deviceView()->handle();
    list->setFocus();
    ASSERT_TRUE(waitFor([&] { return list->hasFocus(); }));
    viewstest::whenModalShows(QStringLiteral("dialog_129"), [](QWidget *dialog) { dialog->close(); });
    window->sendMessage(WM_COMMAND, makeCommandParam(40007, 0), 0);
    EXPECT_TRUE(waitFor([&] { return frame->isActiveWindow() && list->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
        << " "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
}

// Words of two letters or more in one script: Latin, or Cyrillic.
QStringList wordsOf(const QString &text, bool cyrillic)
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    static const QRegularExpression russian(QStringLiteral("[\\x{0400}-\\x{04FF}]{2,}"));
    QStringList words;
    for (const QRegularExpressionMatch &match : (cyrillic ? russian : latin).globalMatch(text))
        words.append(match.captured().toLower());
    return words;
}

// Texts in the script of the other language: words that the bundle of the language shown never
// uses itself (model names, "IP" and the like are in both) and that are no name the test gave.
class OtherLanguage {
public:
    // For a shown language other than "ru" the words checked are Cyrillic, for "ru" Latin. Loads
    // locales/lanlocator-<shown>.so from QV_BIN_DIR and allows every word of that script the
    // bundle itself uses in strings, dialog texts and menus, plus the names given; what is left is
    // text of the other language.
    OtherLanguage(const std::string &shown, const QStringList &names) : otherCyrillic_(shown != "ru")
    {
        const char *bin = std::getenv("QV_BIN_DIR");
        auto bundle = resources::CResourceModule::load(std::string(bin ? bin : ".") + "/locales/lanlocator-" +
                                                       shown + ".so");
        EXPECT_TRUE(bundle) << shown;
        if (!bundle)
            return;
        // Picks the text of text, title, windowTitle, toolTip and placeholderText properties out
        // of a dialog resource.
        static const QRegularExpression uiText(QStringLiteral(
            "<property "
            "name=\"(?:text|title|windowTitle|toolTip|placeholderText)\">\\s*<string[^>]*>([^<]*)</string>"));
        // Strings, dialogs and menus are looked up for every id below kLargestId.
        for (uint32_t id = 0; id < kLargestId; ++id) {
            if (auto text = bundle->string(id))
                allow(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
            const auto dialog = bundle->resource(resources::ResourceType::Dialog, id);
            const QString document = QString::fromUtf8(reinterpret_cast<const char *>(dialog.data()),
                                                       static_cast<qsizetype>(dialog.size()));
            for (const QRegularExpressionMatch &match : uiText.globalMatch(document))
                allow(match.captured(1));
            const auto menu = bundle->resource(resources::ResourceType::Menu, id);
            allowMenu(QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(menu.data()),
                                                         static_cast<qsizetype>(menu.size())))
                          .object());
        }
        for (const QString &name : names)
            allow(name);
    }

    // The words of `text` that belong to the other language.
    QStringList in(const QString &text) const
    {
        QStringList stale;
        for (const QString &word : wordsOf(withoutAddresses(text), otherCyrillic_))
            if (!allowed_.count(word))
                stale.append(word);
        return stale;
    }

private:
    static constexpr uint32_t kLargestId = 1000;

    // Links (mailto:, https:) are addresses, not language.
    static QString withoutAddresses(QString text)
    {
        static const QRegularExpression link(QStringLiteral("\\b[a-z]+:[^\\s\"]+"));
        return text.remove(link);
    }

    void allow(const QString &text)
    {
        for (const QString &word : wordsOf(text, otherCyrillic_))
            allowed_.insert(word);
    }
    // The menu resource is JSON: popups, each with a text and items that have a text and a
    // shortcut.
    void allowMenu(const QJsonObject &menu)
    {
        for (const QJsonValue popup : menu.value(QStringLiteral("popups")).toArray()) {
            allow(popup.toObject().value(QStringLiteral("text")).toString());
            for (const QJsonValue item : popup.toObject().value(QStringLiteral("items")).toArray()) {
                allow(item.toObject().value(QStringLiteral("text")).toString());
                allow(item.toObject().value(QStringLiteral("shortcut")).toString());
            }
        }
    }

    bool otherCyrillic_;
    std::set<QString> allowed_;
};

// Every text a widget tree shows or offers (titles, labels, buttons, tooltips, items, headers,
// menus and their actions), with where it was found. Item views named in `dataViews` have their
// rows read too; the rows of other views hold the user's data (names, files, event-log lines).
class WidgetTexts {
public:
    // Only the views in dataViews have their rows read.
    explicit WidgetTexts(std::set<const QAbstractItemView *> dataViews) : dataViews_(std::move(dataViews)) {}

    std::vector<std::pair<std::string, QString>> texts;

    // The root and each of its descendants, in findChildren order.
    void walk(QWidget *root)
    {
        collect(root);
        for (QWidget *widget : root->findChildren<QWidget *>())
            collect(widget);
    }

    // Blank texts are skipped.
    void add(const std::string &where, const QString &text)
    {
        if (!text.trimmed().isEmpty())
            texts.emplace_back(where, text);
    }

    // Each action's text, tooltip and status tip. A tooltip equal to the text without '&' is
    // skipped as the same words: "&Save" with tooltip "Save" adds no tooltip. A submenu is walked
    // once, marked in visited_, under a path like "menubar > &Log".
    void actions(const std::string &where, const QList<QAction *> &list)
    {
        for (QAction *action : list) {
            add(where + " action", action->text());
            add(where + " action tooltip",
                action->toolTip() == QString(action->text()).remove('&') ? QString() : action->toolTip());
            add(where + " action status tip", action->statusTip());
            if (action->menu() && !visited_.count(action->menu())) {
                visited_.insert(action->menu());
                add(where + " menu", action->menu()->title());
                actions(where + " > " + action->text().toStdString(), action->menu()->actions());
            }
        }
    }

private:
    void collect(QWidget *widget)
    {
        const std::string where =
            std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
        if (widget->isWindow())
            add(where + " title", widget->windowTitle());
        add(where + " tooltip", widget->toolTip());
        add(where + " status tip", widget->statusTip());
        add(where + " what's this", widget->whatsThis());
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(where, label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(where, button->text());
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            add(where + " placeholder", edit->placeholderText());
        // The combo named lookInCombo is left out; its items are paths.
        if (auto *combo = qobject_cast<QComboBox *>(widget); combo && combo->objectName() != "lookInCombo")
            for (int i = 0; i < combo->count(); ++i)
                add(where + " item", combo->itemText(i));
        if (auto *tabs = qobject_cast<QTabBar *>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                add(where + " tab", tabs->tabText(i));
        if (auto *header = qobject_cast<QHeaderView *>(widget); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                add(where + " header", header->model()->headerData(i, header->orientation()).toString());
        if (auto *view = qobject_cast<QAbstractItemView *>(widget);
            view && dataViews_.count(view) && view->model())
            for (int row = 0; row < view->model()->rowCount(); ++row)
                for (int column = 0; column < view->model()->columnCount(); ++column)
                    add(where + " row " + std::to_string(row),
                        view->model()->index(row, column).data().toString());
        // A menu bar is walked through the bar's actions, any other widget through its own.
        if (auto *bar = qobject_cast<QMenuBar *>(widget))
            actions(where, bar->actions());
        else
            actions(where, widget->actions());
        if (auto *status = qobject_cast<QStatusBar *>(widget))
            add(where + " message", status->currentMessage());
    }

    std::set<const QAbstractItemView *> dataViews_;
    std::set<const QMenu *> visited_;
};

// The application object of a run, whose language switch also loads Qt's own translations.
class LocaleApplication : public XApplication {
public:
    // Created with no arguments; the locales are discovered at once so selectLocale can switch
    // among them.
    explicit LocaleApplication(const char *programDirectory) : XApplication(0, nullptr, programDirectory)
    {
        discoverLocales();
    }
};

// After a language switch every visible text follows at once: the window's menus, toolbar
// tips, headers, placeholder, status bar and hint, and the dialogs opened afterwards, Qt's own
// buttons and file dialog included. Event-log lines keep what they were written in.
TEST_F(MainWindowTest, ALanguageSwitchLeavesNoTextOfTheOtherLanguage)
{
    // The current directory is saved and put back around the application's construction, which may
    // change it.
    const std::filesystem::path cwd = std::filesystem::current_path();
    const char *bin = std::getenv("QV_BIN_DIR");
    LocaleApplication application(bin ? bin : ".");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(application.selectLocale(kEnglish));
    RecordingMainWnd *window = open({kAlpha, kBeta}, {kAlpha});
    CDeviceRecord *alpha = device("Alpha");
    window->deviceView()->selectItem(0);
    ASSERT_TRUE(waitForState(alpha, kStateOnline)) << simulator_->log();
    auto *table = static_cast<CDeviceParamView *>(window->parameterView())->table();
    ASSERT_TRUE(waitFor([&] { return table->rowCount() > 0 && window->statusBar()->partCount() == 3; }));
    // Names, and the extensions of the save dialog's filters, are no language.
    const QStringList names{"Alpha", "Beta", "American English", "Русский", "log", "txt"};

    // Checks the main window, then each dialog as it opens, against the language shown.
    auto check = [&](const std::string &shown) {
        SCOPED_TRACE("shown: " + shown);
        const OtherLanguage other(shown, names);
        std::vector<std::string> found;
        // The walk reads what is there: a text the window or dialog must show is among its finds.
        auto holds = [](const WidgetTexts &walked, const QString &text) {
            return std::any_of(walked.texts.begin(), walked.texts.end(),
                               [&](const auto &found) { return found.second == text; });
        };
        auto verify = [&](const WidgetTexts &walked) {
            for (const auto &[where, text] : walked.texts)
                if (const QStringList stale = other.in(text); !stale.isEmpty())
                    found.push_back(where + ": \"" + text.toStdString() + "\"");
        };
        // The parameter table's rows are read too: its words follow at once, not at the next poll.
        WidgetTexts main({table});
        main.walk(window->handle());
        for (int command : {40008, 40007, 40009, 40022, 40023, 40024, 40021})
            main.add("toolbar tip " + std::to_string(command), window->toolBar()->tooltipText(command));
        main.add("log placeholder", window->logView()->placeholderText());
        EXPECT_TRUE(holds(main, xres::loadString(resources::ids::kMainWindowTitle)));
        EXPECT_TRUE(holds(main, xres::loadString(resources::ids::kParamColumnName)));
        verify(main);
        // Dialogs opened now: a question with Qt's Yes and No, the save dialog, the
        // properties and the about box.
        auto walkModal = [&](const QString &name, const std::function<void(QWidget *)> &leave) {
            viewstest::whenModalShows(name, [&, leave](QWidget *modal) {
                WidgetTexts dialog({});
                dialog.walk(modal);
                verify(dialog);
                if (qobject_cast<QMessageBox *>(modal))
                    EXPECT_TRUE(holds(dialog, QCoreApplication::translate("QPlatformTheme", "&No")));
                if (qobject_cast<QFileDialog *>(modal))
                    EXPECT_TRUE(holds(dialog, QCoreApplication::translate("QPlatformTheme", "Cancel")));
                viewstest::screenshot(modal, "language_" + shown + "_" + modal->metaObject()->className() +
                                                 "_" + modal->objectName().toStdString());
                leave(modal);
            });
        };
        // The delete question is answered No, so Alpha stays in the list.
        walkModal(QString(), [](QWidget *box) {
            if (auto *question = qobject_cast<QMessageBox *>(box))
                question->button(QMessageBox::No)->click();
            else
                box->close();
        });
        window->sendMessage(WM_COMMAND, makeCommandParam(40009, 0), 0);
        walkModal(QString(), [](QWidget *box) { box->close(); });
        window->sendMessage(WM_COMMAND, makeCommandParam(CMainWnd::kCmdSave, 0), 0);
        walkModal(QStringLiteral("dialog_129"), [](QWidget *dialog) { dialog->close(); });
        window->sendMessage(WM_COMMAND, makeCommandParam(40007, 0), 0);
        walkModal(QStringLiteral("dialog_9"), [](QWidget *dialog) { dialog->close(); });
        window->sendMessage(WM_COMMAND, makeCommandParam(CLocatorFrame::kCmdAbout, 0), 0);
        for (const std::string &text : found)
            ADD_FAILURE() << "text of the other language: " << text;
    };

    check("en");
    // A status-bar message of the old language must not outlive the switch.
    window->statusBar()->bar()->showMessage(QStringLiteral("Saved in /tmp/a.log"));
    // The newest English log line, to show after both switches that the log keeps its lines.
    std::string englishLine;
    {
        eventlog::LogLock lock(alpha->eventLog);
        englishLine = std::string(alpha->eventLog.line(alpha->eventLog.count() - 1));
    }
    // To Russian, then back to English, checking after each switch.
    for (const auto &[language, shown] : {std::pair{kRussian, "ru"}, std::pair{kEnglish, "en"}}) {
        ASSERT_TRUE(application.selectLocale(language));
        window->languageChanged(&application, application.resourceModule(), language);
        // The switch posts events; they are delivered before the texts are read.
        ASSERT_TRUE(qttest::deliverPostedEvents());
        if (language == kRussian)
            viewstest::screenshot(window->handle(), "locator_switched_ru");
        check(shown);
    }
    // The event log keeps its lines as they were written.
    bool kept = false;
    {
        eventlog::LogLock lock(alpha->eventLog);
        for (size_t i = 0; i < alpha->eventLog.count(); ++i)
            kept = kept || std::string(alpha->eventLog.line(i)) == englishLine;
    }
    EXPECT_TRUE(kept);
    // The window goes while the application object still exists.
    window_.reset();
}

}  // namespace
