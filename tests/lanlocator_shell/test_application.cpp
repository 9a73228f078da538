/*
 * Drives CMyApplication both whole and in parts: the single-instance and working-directory locks,
 * the remove switch, choosing a locale bundle from the user's and the stored language, the login
 * and the main frame, and reading the window placement back onto a work area. ApplicationTest
 * empties the settings before each case and restores the current directory after it. Its
 * ModalWatcher answers message boxes and hands every other window to a per-case onWindow, which is
 * where cases act on dialogs while run() is blocked in them.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/shell/locator_settings.h"
#include "lanlocator/shell/my_application.h"
#include "lanlocator/shell/single_instance_lock.h"
#include "lanlocator/storage/work_directory_lock.h"
#include "shell_test_kit.h"

namespace {

namespace fs = std::filesystem;
using locator_settings::Rect;
using locator_settings::WindowPlacement;

// Language ids as setUserLanguage, storeLanguage and threadLanguage take them; the stored language
// is compared as the decimal string of the id.
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kRussian = 0x0419;
constexpr uint16_t kGerman = 0x0407;

// Each case starts with empty settings and gets its current directory back.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved first because constructing CMyApplication makes the program directory current, as
        // the relative-directory case shows, so TearDown must put it back.
        cwd_ = fs::current_path();
        shelltest::clearSettings();
    }
    void TearDown() override
    {
        fs::current_path(cwd_);
        // Clears whatever module a case made current so it does not carry over into the next case.
        resources::setCurrentModule(nullptr);
    }

    // Runs the application with `arguments` after the program name.
    int run(std::vector<std::string> arguments, const std::string &programDirectory, uint16_t userLanguage,
            CMyApplication::MainWindowFactory factory = nullptr)
    {
        // argv points into the strings of the by-value arguments, which stay unchanged and alive
        // until app.run() returns.
        arguments.insert(arguments.begin(), "lanlocator");
        std::vector<char *> argv;
        for (std::string &a : arguments)
            argv.push_back(a.data());
        CMyApplication app(static_cast<int>(argv.size()), argv.data(), programDirectory);
        app.setUserLanguage(userLanguage);
        if (factory)
            app.setMainWindowFactory(std::move(factory));
        // The value of app.run(): -1 in the cases that end before or at the login, 0 once the
        // frame is destroyed.
        return app.run();
    }

    static QString storedLanguage()
    {
        return locator_settings::open()->value(locator_settings::kLanguage).toString();
    }
    static void storeLanguage(uint16_t language)
    {
        auto settings = locator_settings::open();
        locator_settings::writeLanguage(*settings, language);
    }

    // The locale folder of a fake program directory: bundle A (English) and B (Russian).
    void makeTwoBundles()
    {
        // The bundles are renamed a and b. German, which has neither, lands on a as the first
        // bundle, while Russian users get b.
        fs::create_directories(scratch_.path() / "locales");
        fs::copy_file(shelltest::binDirectory() + "/locales/lanlocator-en.so",
                      scratch_.path() / "locales/lanlocator-a.so");
        fs::copy_file(shelltest::binDirectory() + "/locales/lanlocator-ru.so",
                      scratch_.path() / "locales/lanlocator-b.so");
    }

    fs::path cwd_;
    shelltest::ScratchDir scratch_;
    shelltest::ModalWatcher watcher_;
    std::vector<QString> windows_;
};

TEST_F(ApplicationTest, SecondCopyEndsAtOnceWithoutAWindow)
{
    // Holding the lock here makes the run a second copy; afterwards the lock must still be held,
    // so the refused run neither takes it nor breaks it.
    CSingleInstanceLock first;
    ASSERT_TRUE(first.acquire());
    watcher_.onWindow = [&](QWidget *w) {
        windows_.push_back(w->objectName());
        w->close();
    };
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, shelltest::binDirectory(), kRussian), -1);
    // Posted events are delivered so that any window the run queued would reach the watcher before
    // windows_ is checked.
    ASSERT_TRUE(qttest::deliverPostedEvents());
    EXPECT_TRUE(windows_.empty());
    EXPECT_TRUE(watcher_.boxes.empty());
    EXPECT_TRUE(first.held());
    // Every end writes the language: the thread's, which is the user's here.
    EXPECT_EQ(storedLanguage(), QString::number(kRussian));
}

TEST_F(ApplicationTest, RemoveSwitchAfterDashSlashOrBackslashOnly)
{
    const struct {
        const char *argument;
        bool removes;
    } cases[] = {{"-remove", true}, {"/remove", true},   {"\\remove", true},  {"-Remove", false},
                 {"remove", false}, {"--remove", false}, {"-removed", false}, {"-", false}};
    for (const auto &c : cases)
        EXPECT_EQ(CMyApplication::hasRemoveSwitch({"lanlocator", "--workdir", "x", c.argument}), c.removes)
            << c.argument;
    EXPECT_FALSE(CMyApplication::hasRemoveSwitch({"-remove"})) << "the program name is not an argument";
}

TEST_F(ApplicationTest, RemoveEndsBeforeAnyWindowButCapitalRemoveGoesOnToTheLogin)
{
    watcher_.onWindow = [&](QWidget *w) {
        windows_.push_back(w->objectName());
        // Clicking control_2 on the login ends the run without a password, which lets the second
        // run below return -1.
        if (auto *cancel = w->findChild<QPushButton *>("control_2"))
            cancel->click();
    };
    EXPECT_EQ(run({"-remove", "--workdir", scratch_.path().string()}, shelltest::binDirectory(), kEnglish),
              -1);
    ASSERT_TRUE(qttest::deliverPostedEvents());
    EXPECT_TRUE(windows_.empty());
    // A capital R is no switch (see the table above), so this run goes on to the login, which the
    // watcher cancels; windows_ then holds just that dialog's name.
    EXPECT_EQ(run({"/Remove", "--workdir", scratch_.path().string()}, shelltest::binDirectory(), kEnglish),
              -1);
    EXPECT_EQ(windows_, std::vector<QString>{"dialog_10"}) << "the login was shown and cancelled";
}

TEST_F(ApplicationTest, AHeldWorkingDirectoryOrAnUnreadableFileEndsBeforeTheLogin)
{
    watcher_.onWindow = [&](QWidget *w) {
        windows_.push_back(w->objectName());
        w->close();
    };
    {
        // Another locator (here: its lock) on the same directory.
        storage::CWorkDirectoryLock other;
        int error = 0;
        // The lock is held only inside this block, so the next run, against the unreadable
        // configuration, fails for that reason alone.
        ASSERT_EQ(other.acquire(scratch_.path().string(), error), storage::CWorkDirectoryLock::kLocked);
        EXPECT_EQ(run({"--workdir", scratch_.path().string()}, shelltest::binDirectory(), kEnglish), -1);
    }
    // A configuration that is there but cannot be read (a directory in its place).
    const fs::path configuration = scratch_.path() / "lanlocator.conf";
    // A directory named lanlocator.conf exists but cannot be read as a file, and the refused run
    // must leave it in place.
    fs::create_directory(configuration);
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, shelltest::binDirectory(), kEnglish), -1);
    EXPECT_TRUE(fs::is_directory(configuration));
    fs::remove(configuration);

    EXPECT_TRUE(windows_.empty()) << "no login dialog";
    // One critical box for each refused run, in the order the runs were made.
    ASSERT_EQ(watcher_.boxes.size(), 2u);
    EXPECT_EQ(watcher_.boxes[0].text,
              QString("Another copy of the locator is using the working directory %1.")
                  .arg(QString::fromStdString(scratch_.path().string())));
    EXPECT_TRUE(watcher_.boxes[1].text.startsWith(QString::fromStdString(configuration.string()) +
                                                  " cannot be read: Is a directory."))
        << watcher_.boxes[1].text.toStdString();
    for (const auto &box : watcher_.boxes)
        EXPECT_EQ(box.icon, QMessageBox::Critical);
}

TEST_F(ApplicationTest, ARelativeWorkingDirectoryIsTakenFromWhereTheProgramStarted)
{
    // The run starts from scratch, so the relative "site" is resolved against it even though the
    // constructor then switches to the program directory.
    fs::current_path(scratch_.path());
    std::vector<std::string> arguments{"lanlocator", "--workdir", "site"};
    std::vector<char *> argv;
    for (std::string &a : arguments)
        argv.push_back(a.data());
    // Construction alone is enough: the constructor both resolves the working directory and
    // changes the current one.
    CMyApplication app(static_cast<int>(argv.size()), argv.data(), shelltest::binDirectory());
    EXPECT_EQ(fs::current_path(), fs::path(shelltest::binDirectory()))
        << "the program's directory is current";
    EXPECT_EQ(app.options().workDirectory, (scratch_.path() / "site").string());
}

// Without a session runtime directory the lock goes to <tmp>/quelt-<uid>, which must be the
// user's own and closed to everybody else.
TEST(SingleInstanceLockTest, TheTemporaryFallbackIsUsedOnlyWhenPrivate)
{
    shelltest::ScratchDir tmp;
    // Both variables are copied into strings before setenv and unsetenv run, since getenv's
    // pointer is not guaranteed to survive them.
    const char *oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    const char *oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // The path the lock falls back to: TMPDIR, then quelt- followed by the real user id.
    const fs::path fallback = tmp.path() / ("quelt-" + std::to_string(::getuid()));
    // Each call uses a fresh lock object that ends with the lambda, so the checks do not depend on
    // one another.
    auto acquired = [] {
        CSingleInstanceLock lock;
        return lock.acquire();
    };

    EXPECT_TRUE(acquired()) << "made when missing";
    // The missing directory is created with owner-only permissions.
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
    fs::permissions(fallback, fs::perms::all);
    EXPECT_FALSE(acquired()) << "open to others";
    fs::permissions(fallback, fs::perms::owner_all);
    EXPECT_TRUE(acquired());
    // Only root can give the directory another owner, so this check runs only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(acquired()) << "another user's";
    }
    fs::remove_all(fallback);
    fs::create_directory(tmp.path() / "elsewhere");
    fs::permissions(tmp.path() / "elsewhere", fs::perms::owner_all);
    // A symlink is refused even when it points at a private directory: the fallback must be the
    // directory itself.
    fs::create_directory_symlink(tmp.path() / "elsewhere", fallback);
    EXPECT_FALSE(acquired()) << "a link to somewhere else";

    // The environment is restored: XDG_RUNTIME_DIR only if it was set before, and TMPDIR removed
    // if it was absent.
    if (oldRuntime)
        ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    if (oldTmp)
        ::setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Discovery alone: which bundle the default selection takes.
class Catalog : public XApplication {
public:
    using XApplication::discoverLocales;
    using XApplication::XApplication;
};

TEST_F(ApplicationTest, DefaultLocaleFollowsTheUsersLanguageElseTheFirstBundle)
{
    makeTwoBundles();
    const struct {
        uint16_t user;
        const char *bundle;
        uint16_t threadLanguage;
    } cases[] = {{kRussian, "lanlocator-b.so", kRussian},
                 {kEnglish, "lanlocator-a.so", kEnglish},
                 {kGerman, "lanlocator-a.so", kGerman}};
    for (const auto &c : cases) {
        char name[] = "lanlocator";
        char *argv[] = {name};
        // The program directory is scratch, whose locales folder makeTwoBundles filled, so
        // discovery finds exactly the two bundles.
        Catalog app(1, argv, scratch_.path().string());
        app.setUserLanguage(c.user);
        ASSERT_TRUE(app.discoverLocales());
        EXPECT_EQ(app.locales().size(), 2u);
        // German has no bundle, so the first bundle, a, is taken, while the thread language stays
        // German as asked.
        EXPECT_EQ(fs::path(app.resourceModule()->path()).filename(), c.bundle) << c.user;
        EXPECT_EQ(app.threadLanguage(), c.threadLanguage);
        // Qt's own buttons and dialogs speak the chosen language too.
        const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
        // Qt's own "Yes" is translated only when Russian is the thread language; with German and
        // no German bundle it stays English.
        if (c.threadLanguage == kRussian)
            EXPECT_EQ(yes, QStringLiteral("&Да"));
        else
            EXPECT_EQ(yes, QStringLiteral("&Yes"));
        // A language with a bundle is taken as asked.
        ASSERT_TRUE(app.selectLocale(kEnglish));
        EXPECT_EQ(fs::path(app.resourceModule()->path()).filename(), "lanlocator-a.so");
        EXPECT_EQ(app.threadLanguage(), kEnglish);
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
        // Constructing Catalog made scratch current, so cwd_ is restored before the next case
        // constructs another one.
        fs::current_path(cwd_);
    }
}

TEST_F(ApplicationTest, StoredLanguageWithoutABundleLeavesTheDefaultAndExitWritesTheUsers)
{
    makeTwoBundles();
    // German is stored but has no bundle, so it is passed over and the user's Russian picks b.
    storeLanguage(kGerman);
    std::string loginBundle;
    watcher_.onWindow = [&](QWidget *w) {
        // Records which bundle is current at the moment the login appears.
        loginBundle = fs::path(xApp()->resourceModule()->path()).filename().string();
        if (auto *cancel = w->findChild<QPushButton *>("control_2"))
            cancel->click();
    };
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, scratch_.path().string(), kRussian), -1);
    EXPECT_EQ(loginBundle, "lanlocator-b.so");
    // On exit the user's language is written back in place of the unusable stored one.
    EXPECT_EQ(storedLanguage(), QString::number(kRussian));

    // A stored language that has a bundle wins over the user's.
    storeLanguage(kEnglish);
    // Stored English has bundle a, so it wins over the user's Russian and is also what the exit
    // writes back.
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, scratch_.path().string(), kRussian), -1);
    EXPECT_EQ(loginBundle, "lanlocator-a.so");
    EXPECT_EQ(storedLanguage(), QString::number(kEnglish));
}

TEST_F(ApplicationTest, NoBundleEndsWithTheBuiltInMessage)
{
    // scratch serves as the program directory but has no locales folder, so no bundle is found and
    // the built-in text appears in a box with no title.
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, scratch_.path().string(), kEnglish), -1);
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_EQ(watcher_.boxes[0].text, CMyApplication::kNoBundleText);
    EXPECT_TRUE(watcher_.boxes[0].title.isEmpty());
    EXPECT_EQ(watcher_.boxes[0].icon, QMessageBox::Critical);
}

TEST_F(ApplicationTest, LoginThenTheFrameAtItsStoredPlaceSwitchesLanguageAndExitStoresEverything)
{
    // A password set beforehand, and a stored window rectangle.
    credentials::CCredentialStore maker;
    // The configuration holds the user and this store's checksum, so the login accepts "pw" for
    // admin.
    maker.setCredentials("admin", "pw");
    std::ofstream(scratch_.path() / "lanlocator.conf")
        << "[general]\nuser=admin\nchecksum=" << maker.computeChecksum() << "\n";
    {
        auto settings = locator_settings::open();
        WindowPlacement placement;
        // A Rect is left, top, right, bottom: 100, 120, 700, 520 gives a 600 x 400 frame at (100,
        // 120), the geometry checked after the run.
        placement.rect = {100, 120, 700, 520};
        placement.leftView = 180;
        locator_settings::writeWindowPlacement(*settings, placement);
    }
    QRect frameGeometry;
    QString englishTitle, russianTitle;
    int idlePasses = 0;
    bool aboutShown = false;
    watcher_.onWindow = [&](QWidget *w) {
        // dialog_9 is the box that F1 opens; clicking control_1 closes it, and the flag records
        // that it appeared.
        if (w->objectName() == "dialog_9") {
            aboutShown = true;
            w->findChild<QPushButton *>("control_1")->click();
            return;
        }
        if (w->objectName() == "dialog_10") {
            // Types the password whose checksum was stored and confirms it with control_1.
            QTest::keyClicks(w->findChild<QLineEdit *>("control_1051"), "pw");
            w->findChild<QPushButton *>("control_1")->click();
            return;
        }
        // Any other window is left alone; only the main window goes on.
        if (!qobject_cast<QMainWindow *>(w))
            return;
        auto *frame = static_cast<CLocatorFrame *>(xApp()->mainWindow());
        frameGeometry = w->geometry();
        englishTitle = w->windowTitle();
        // The message loop runs an idle pass (command enabling) after the messages so far.
        EXPECT_TRUE(shelltest::waitFor([&] { return idlePasses > 0; }));
        shelltest::screenshot(w, "locator_frame_en");
        // F1, the about accelerator, goes through the loop's pre-translation.
        QTest::keyClick(w, Qt::Key_F1);
        // Checked right after the key: the box opens inside keyClick, and the watcher's handling
        // of dialog_9 closes it before keyClick returns.
        EXPECT_TRUE(aboutShown);
        // The language menu: one item per bundle, the current one checked; picking another
        // switches the texts at once.
        QAction *english = frame->command(CLocatorFrame::kCmdLanguageFirst);
        // As the checks show, English is the first language command here and Russian the second.
        QAction *russian = frame->command(CLocatorFrame::kCmdLanguageFirst + 1);
        ASSERT_TRUE(english && russian);
        EXPECT_TRUE(english->isChecked());
        EXPECT_FALSE(russian->isChecked());
        russian->trigger();
        russianTitle = w->windowTitle();
        // Looked up again after the switch rather than through the old pointer, so the check holds
        // even if the menu was rebuilt.
        ASSERT_NE(frame->command(CLocatorFrame::kCmdLanguageFirst + 1), nullptr);
        EXPECT_TRUE(frame->command(CLocatorFrame::kCmdLanguageFirst + 1)->isChecked());
        QTest::qWait(20);
        EXPECT_TRUE(static_cast<QMainWindow *>(w)->menuBar()->isVisible());
        shelltest::screenshot(w, "locator_frame_ru");
        // Destroying the frame is what lets run() end and return 0.
        frame->destroyWindow();
    };
    // A frame that counts the idle passes that reach it.
    struct CountingFrame : CLocatorFrame {
        // passes_ refers to idlePasses, so the callback sees every pass counted by the frame.
        CountingFrame(const WindowOptions &o, int &passes) : CLocatorFrame(o), passes_(passes) {}
        void idle() override
        {
            ++passes_;
            CLocatorFrame::idle();
        }
        int &passes_;
    };
    // The factory replaces the default frame with CountingFrame, built from the options the
    // application passes in.
    EXPECT_EQ(run({"--workdir", scratch_.path().string()}, shelltest::binDirectory(), kEnglish,
                  [&](const WindowOptions &o) { return std::make_unique<CountingFrame>(o, idlePasses); }),
              0);
    EXPECT_EQ(frameGeometry, QRect(100, 120, 600, 400));
    EXPECT_FALSE(englishTitle.isEmpty());
    EXPECT_FALSE(russianTitle.isEmpty());
    EXPECT_NE(englishTitle, russianTitle);
    EXPECT_TRUE(watcher_.boxes.empty());
    auto settings = locator_settings::open();
    EXPECT_EQ(storedLanguage(), QString::number(kRussian)) << "the language picked last is kept";
    // Read back onto a 1920 x 1040 area, the stored rectangle is unchanged and leftView 180
    // survives the round trip.
    const WindowPlacement back = locator_settings::readWindowPlacement(*settings, Rect{0, 0, 1920, 1040});
    EXPECT_EQ(back.rect, (Rect{100, 120, 700, 520}));
    EXPECT_EQ(back.leftView, 180);
}

// Placement of the main window read from the settings and put on a 1920 x 1040 work area.
TEST(WindowPlacementTest, StoredValuesAreBroughtOntoTheWorkArea)
{
    shelltest::clearSettings();
    const Rect work{0, 0, 1920, 1040};
    struct Case {
        const char *what;
        Rect stored;
        int leftView, bottomView, showCmd;
        Rect expected;
        int expectedLeftView, expectedBottomView, expectedShowCmd;
    };
    // Out-of-range values fall back: a leftView of 20 or 460 becomes 150, a bottomView of 310
    // becomes 105, a showCmd of 0 or 11 becomes 10, and a top of 1000 over a bottom of 1020 moves
    // up to 50.
    const Case cases[] = {
        {"inside stays", {100, 100, 900, 700}, 200, 250, 3, {100, 100, 900, 700}, 200, 250, 3},
        // Wholly beyond the right and bottom edges: 50 pixels inside the top-left corner; the far
        // edges would leave the window wider than the screen, so it gets the new-window size.
        {"beyond bottom right",
         {5000, 5000, 5500, 5400},
         200,
         200,
         5,
         {50, 50, 50 + 1486, 50 + 782},
         200,
         200,
         5},
        // Above and left of the area: right < left afterwards, so eight tenths less 50.
        {"above left", {-3000, -3000, -2500, -2600}, 200, 200, 5, {50, 50, 1536, 832}, 200, 200, 5},
        {"leftView 20", {50, 50, 550, 400}, 20, 200, 5, {50, 50, 550, 400}, 150, 200, 5},
        {"panes too big", {50, 50, 550, 400}, 460, 310, 5, {50, 50, 550, 400}, 150, 105, 5},
        {"showCmd 0", {50, 50, 550, 400}, 100, 200, 0, {50, 50, 550, 400}, 100, 200, 10},
        {"showCmd 11", {50, 50, 550, 400}, 100, 200, 11, {50, 50, 550, 400}, 100, 200, 10},
        {"top near the bottom", {100, 1000, 700, 1020}, 100, 200, 5, {100, 50, 700, 1020}, 100, 200, 5},
    };
    // Each case writes its placement and reads it straight back through the same settings, so only
    // the read's corrections show.
    for (const Case &c : cases) {
        auto settings = locator_settings::open();
        WindowPlacement stored;
        stored.rect = c.stored;
        stored.leftView = c.leftView;
        stored.bottomView = c.bottomView;
        stored.showCmd = c.showCmd;
        locator_settings::writeWindowPlacement(*settings, stored);
        const WindowPlacement p = locator_settings::readWindowPlacement(*settings, work);
        EXPECT_EQ(p.rect, c.expected) << c.what << ": " << p.rect.left << "," << p.rect.top << ","
                                      << p.rect.right << "," << p.rect.bottom;
        EXPECT_EQ(p.leftView, c.expectedLeftView) << c.what;
        EXPECT_EQ(p.bottomView, c.expectedBottomView) << c.what;
        EXPECT_EQ(p.showCmd, c.expectedShowCmd) << c.what;
    }
}

TEST(WindowPlacementTest, DefaultsWithoutTheKeyOrWithoutAWorkArea)
{
    shelltest::clearSettings();
    auto settings = locator_settings::open();
    WindowPlacement p = locator_settings::readWindowPlacement(*settings, Rect{0, 0, 1920, 1040});
    // Without the key the defaults are a 500 x 350 rectangle at (50, 50), panes of 150 and 200,
    // showCmd 5, and all three bars on, so their sum is 3.
    EXPECT_EQ(p.rect, (Rect{50, 50, 550, 400}));
    EXPECT_EQ(p.leftView, 150);
    EXPECT_EQ(p.bottomView, 200);
    EXPECT_EQ(p.showCmd, 5);
    EXPECT_EQ(p.tray + p.statusBar + p.toolBar, 3);

    // Once any value under Interface/MainWnd is written the key counts as present, and a missing
    // leftView then reads as 100 instead of 150.
    settings->setValue("Interface/MainWnd/showCmd", 3);
    settings->setValue("Interface/MainWnd/left", 400);
    settings->setValue("Interface/MainWnd/toolBar", 0);
    p = locator_settings::readWindowPlacement(*settings, Rect{0, 0, 1920, 1040});
    EXPECT_EQ(p.leftView, 100) << "with the key, a missing leftView is 100";
    EXPECT_EQ(p.rect.left, 400);
    // With no work area the rectangle and leftView return to their defaults, while showCmd and the
    // bar flags keep the stored values.
    p = locator_settings::readWindowPlacement(*settings, std::nullopt);
    EXPECT_EQ(p.rect, (Rect{50, 50, 550, 400}));
    EXPECT_EQ(p.leftView, 150);
    EXPECT_EQ(p.showCmd, 3) << "show state and flags keep what was read";
    EXPECT_EQ(p.toolBar, 0);
}

}  // namespace
