/*
 * Tests the window framework's message routing, command handling and controls, mostly from the
 * side of the objects that receive messages. Probe and Frame count what falls through to default
 * processing, so a zero count shows that a notification or command was handled or consumed on the
 * way. Notifications sent to a parent are expected to reach the object of the control that sent
 * them. Idle calls and language changes are expected to reach child objects at any depth. A test
 * that selects a resource bundle resets the current module before it ends, so the next test does
 * not inherit that language.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QToolBar>
#include <vector>

#include "lanlocator/framework/about_box.h"
#include "lanlocator/framework/x_frame_wnd.h"
#include "lanlocator/framework/x_list_box.h"
#include "lanlocator/framework/x_list_view.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/framework/x_splitter.h"
#include "lanlocator/framework/x_tool_bar.h"
#include "lanlocator/framework/x_wnd.h"
#include "shell_test_kit.h"

namespace {

// A window that records what reaches it.
class Probe : public XWnd {
public:
    std::vector<int> notified;  // codes seen in onNotify
    // Counts only WM_NOTIFY and WM_COMMAND, so a nonzero value means one of them reached the
    // parent's default processing instead of a handler.
    int defaults = 0;           // default processing of notifications and commands
    int idles = 0;
    int languages = 0;
    // The value SelfHandlingControl returns from its own notifications; a test sets it to 77 to
    // show the result travels back through the parent's sendMessage.
    intptr_t answer = 0;

    intptr_t defaultProc(const XMessage &message) override
    {
        if (message.message == WM_NOTIFY || message.message == WM_COMMAND)
            ++defaults;
        return XWnd::defaultProc(message);
    }
    void idle() override
    {
        ++idles;
        // The base call must stay, because the propagation test counts idles on a grandchild that
        // only Probe::idle of its parent can reach through XWnd::idle.
        XWnd::idle();
    }
    void languageChanged(XApplication *app, const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override
    {
        ++languages;
        // The base call is what leaves module() equal to the new module, which the language test
        // checks on every child.
        XWnd::languageChanged(app, module, language);
    }
};

// A control that handles its own notifications.
class SelfHandlingControl : public Probe {
public:
    intptr_t onNotify(XNotifyHeader *header) override
    {
        // Headers from other windows go on to Probe, so a stranger's notification still reaches
        // default processing.
        if (header->hwndFrom != handle())
            return Probe::onNotify(header);
        notified.push_back(header->code);
        return answer;
    }
};

TEST(FrameworkTest, ChildNotificationsAreHandledByTheChildsOwnObject)
{
    Probe parent;
    ASSERT_TRUE(parent.create(nullptr, 0, QRect(0, 0, 200, 100)));
    SelfHandlingControl control;
    ASSERT_TRUE(control.create(&parent, 107));
    control.answer = 77;
    // The header names the control itself as sender, with id 107 and code 5, so the parent's
    // routing has an owning object to find.
    XNotifyHeader header{control.handle(), 107, 5};
    EXPECT_EQ(parent.sendMessage(WM_NOTIFY, 107, reinterpret_cast<intptr_t>(&header)), 77);
    EXPECT_EQ(control.notified, std::vector<int>{5});
    EXPECT_EQ(parent.defaults, 0);

    // A window the framework does not know gets the parent's default processing.
    auto *stranger = new QWidget(parent.handle());
    XNotifyHeader strange{stranger, 999, 5};
    // The stranger widget has no framework object, so the notification falls to the parent's
    // default processing, which answers 0 and raises defaults to 1.
    EXPECT_EQ(parent.sendMessage(WM_NOTIFY, 999, reinterpret_cast<intptr_t>(&strange)), 0);
    EXPECT_EQ(parent.defaults, 1);
    EXPECT_EQ(control.notified.size(), 1u);
    parent.destroyWindow();
    EXPECT_EQ(control.handle(), nullptr) << "children end with their parent";
}

TEST(FrameworkTest, IdleAndLanguageChangeReachEveryChildObject)
{
    Probe parent;
    ASSERT_TRUE(parent.create(nullptr, 0, QRect(0, 0, 200, 100)));
    Probe direct, nested, grandchild;
    ASSERT_TRUE(direct.create(&parent, 1));
    // A child inside a widget without an object is still reached.
    auto *plain = new QWidget(parent.handle());
    // subclassWindow attaches an object to an existing widget whose parent, plain, has none, so
    // propagation must walk widgets rather than objects.
    ASSERT_TRUE(nested.subclassWindow(new QWidget(plain)));
    ASSERT_TRUE(grandchild.create(&direct, 2));
    parent.idle();
    EXPECT_EQ(direct.idles, 1);
    EXPECT_EQ(nested.idles, 1);
    EXPECT_EQ(grandchild.idles, 1);
    auto module = shelltest::useBundle("ru");
    ASSERT_TRUE(module);
    parent.languageChanged(nullptr, module, 0x0419);
    for (Probe *p : {&direct, &nested, &grandchild}) {
        EXPECT_EQ(p->languages, 1);
        EXPECT_EQ(p->module(), module);
    }
    // Clears the "ru" module that useBundle made current.
    resources::setCurrentModule(nullptr);
}

// A frame that handles one menu command and records the rest.
class Frame : public XFrameWnd {
public:
    std::vector<int> commands;
    int defaults = 0;
    intptr_t onCommand(QWidget *control, int code, int id) override
    {
        commands.push_back(id);
        // Only 40002 counts as handled and answers 1; every other id goes to the base frame.
        if (id == 40002)
            return 1;
        return XFrameWnd::onCommand(control, code, id);
    }
    intptr_t defaultProc(const XMessage &message) override
    {
        if (message.message == WM_COMMAND)
            ++defaults;
        return XFrameWnd::defaultProc(message);
    }
};

TEST(FrameworkTest, MenuAndAcceleratorCommandsNobodyHandlesAreConsumed)
{
    shelltest::useBundle("en");
    Frame frame;
    ASSERT_TRUE(frame.create(nullptr, 0, QRect(10, 10, 400, 300)));
    ASSERT_NE(frame.statusBar(), nullptr);
    ASSERT_TRUE(frame.loadMenu(104));
    ASSERT_TRUE(frame.loadAcceleratorTable(103));
    frame.handle()->show();
    QAction *add = frame.command(40008);
    ASSERT_NE(add, nullptr);
    // The triggered action reaches onCommand as id 40008, and the frame consumes it without
    // default processing.
    add->trigger();
    EXPECT_EQ(frame.commands, std::vector<int>{40008});
    EXPECT_EQ(frame.defaults, 0) << "an unhandled menu command goes no further";
    // 40009 is unhandled and answers 0; 40002 answers 1, and neither reaches defaultProc.
    EXPECT_EQ(frame.sendMessage(WM_COMMAND, makeCommandParam(40009, 0), 0), 0);
    EXPECT_EQ(frame.sendMessage(WM_COMMAND, makeCommandParam(40002, 0), 0), 1);
    EXPECT_EQ(frame.defaults, 0);
    // Ctrl+N is the add-device accelerator: pre-translation turns it into the same command.
    QKeyEvent ctrlN(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    // The status bar's widget is passed as the key's target, so the frame's accelerator table is
    // expected to apply to keys aimed at its children too.
    EXPECT_TRUE(frame.preTranslateMessage(frame.statusBar()->handle(), &ctrlN));
    EXPECT_EQ(frame.commands.back(), 40008);
    QKeyEvent plainN(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier);
    EXPECT_FALSE(frame.preTranslateMessage(frame.statusBar()->handle(), &plainN));
    // Four commands are recorded: 40008 from the action, 40009, 40002, and 40008 again from
    // Ctrl+N; plain N adds nothing.
    EXPECT_EQ(frame.commands.size(), 4u);
    EXPECT_EQ(frame.defaults, 0);
    frame.destroyWindow();
    resources::setCurrentModule(nullptr);
}

// A parent that refuses splitter positions of 50 or less and records the final one.
class SplitterParent : public XWnd {
public:
    std::vector<int> asked;
    int finalX = -1;
    intptr_t onNotify(XNotifyHeader *header) override
    {
        if (header->idFrom != 105)
            return XWnd::onNotify(header);
        auto *record = reinterpret_cast<XSplitterNotify *>(header);
        if (header->code == XSplitter::kTracking) {
            asked.push_back(record->x);
            // Answering 1 refuses the tracking position; 0 accepts it.
            return record->x <= 50 ? 1 : 0;
        }
        // Any code from id 105 other than kTracking is taken as the final position of the drag.
        finalX = record->x;
        return 0;
    }
};

TEST(FrameworkTest, SplitterDragRefusedByTheParentKeepsTheTrackingRectangle)
{
    SplitterParent parent;
    ASSERT_TRUE(parent.create(nullptr, 0, QRect(0, 0, 400, 300)));
    parent.handle()->show();
    XSplitter bar(XSplitter::kVertical);
    // The bar starts with its left edge at x = 100 and is 4 wide.
    ASSERT_TRUE(bar.create(&parent, 105, QRect(100, 0, 4, 300)));
    bar.handle()->show();
    QWidget *w = bar.handle();
    // Positions are local to the bar: pressing at 2 and moving to 2 - 30 shifts it by -30, so its
    // left edge goes from 100 to 70.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 10));
    ASSERT_TRUE(bar.dragging());
    QTest::mouseMove(w, QPoint(2 - 30, 10));  // to x = 70: allowed
    EXPECT_EQ(bar.trackPosition().x(), 70);
    QTest::mouseMove(w, QPoint(2 - 50, 10));  // to x = 50: refused
    EXPECT_EQ(bar.trackPosition().x(), 70);
    QTest::mouseMove(w, QPoint(2 - 70, 10));  // to x = 30: refused
    EXPECT_EQ(bar.trackPosition().x(), 70);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(2 - 70, 10));
    EXPECT_FALSE(bar.dragging());
    // The parent is asked about every position, refused ones included; the final report and the
    // bar's new place are the last accepted one, 70.
    EXPECT_EQ(parent.asked, (std::vector<int>{70, 50, 30}));
    EXPECT_EQ(parent.finalX, 70);
    EXPECT_EQ(w->x(), 70);
    parent.destroyWindow();
}

}  // namespace

namespace {

TEST(FrameworkTest, AboutBoxTurnsItsThreeLabelsIntoLinks)
{
    // Both language bundles are checked, because the link labels and their targets are built per
    // bundle.
    for (const char *language : {"en", "ru"}) {
        shelltest::useBundle(language);
        std::vector<QString> opened;
        // The opener is replaced, so clicks only record their targets in order and open nothing.
        SysLinkWnd::setOpener([&](const QString &target) { opened.push_back(target); });
        CAboutBox about;
        shelltest::ModalWatcher watcher;
        bool ran = false;
        watcher.onWindow = [&](QWidget *window) {
            // The watcher may also report other windows; only the about box is driven.
            if (window != about.handle())
                return;
            ran = true;
            for (int id : {1033, 1034, 1035}) {
                ASSERT_NE(about.item(id), nullptr) << id;
                EXPECT_EQ(about.item(id)->cursor().shape(), Qt::PointingHandCursor) << id;
                EXPECT_TRUE(about.item(id)->font().underline()) << id;
            }
            // The click order is 1033, 1035, 1034, so opened[1] comes from 1035 and opened[2] from
            // 1034.
            QTest::mouseClick(about.item(1033), Qt::LeftButton);
            QTest::mouseClick(about.item(1035), Qt::LeftButton);
            QTest::mouseClick(about.item(1034), Qt::LeftButton);
            shelltest::screenshot(window, std::string("about_") + language);
            // Space on the OK button closes the modal dialog with result 1.
            QTest::keyClick(about.item(1), Qt::Key_Space);  // OK
        };
        EXPECT_EQ(about.doModal(nullptr), 1);
        EXPECT_TRUE(ran);
        ASSERT_EQ(opened.size(), 3u);
        EXPECT_TRUE(opened[0].startsWith("mailto:info@")) << opened[0].toStdString();
        EXPECT_TRUE(opened[0].contains("subject="));
        EXPECT_TRUE(opened[1].startsWith("mailto:support@")) << opened[1].toStdString();
        EXPECT_TRUE(opened[2].startsWith("https://")) << opened[2].toStdString();
    }
    // Restores the default opener for later tests.
    SysLinkWnd::setOpener(nullptr);
    resources::setCurrentModule(nullptr);
}

}  // namespace

namespace {

// The main window's toolbar: images cut from the bundle's strips, tooltips from its map.
TEST(FrameworkTest, ToolbarSendsCommandsAndAnswersTooltipsFromItsMapInTheCurrentLanguage)
{
    auto en = shelltest::useBundle("en");
    Frame frame;
    ASSERT_TRUE(frame.create(nullptr, 0, QRect(0, 0, 640, 200)));
    XToolBar toolbar;
    ASSERT_TRUE(toolbar.create(&frame, 59392));
    ASSERT_TRUE(
        toolbar.setImageLists(xres::loadBitmap(111), xres::loadBitmap(110), xres::loadBitmap(135), 48));
    // Separator entries carry the kSeparator flag and command 0.
    const uint8_t sep = XToolButton::kSeparator;
    toolbar.addButtons({{0, 40008},
                        {4, 40007},
                        {2, 40009},
                        {0, 0, 0, sep},
                        {3, 40022},
                        {6, 40023},
                        {0, 0, 0, sep},
                        {1, 40024},
                        {5, 40021}});
    // The map holds string ids rather than text, so tooltips can be looked up again after a
    // language change.
    toolbar.setTooltips(
        {{40008, 221}, {40007, 105}, {40009, 223}, {40022, 104}, {40023, 225}, {40024, 227}, {40021, 274}});
    EXPECT_EQ(toolbar.tooltipText(40008),
              QString::fromUtf8(en->string(221)->data(), en->string(221)->size()));
    // 40001 has no map entry, so its tooltip is empty.
    EXPECT_TRUE(toolbar.tooltipText(40001).isEmpty());
    toolbar.enableButton(40021, false);
    frame.handle()->show();
    shelltest::screenshot(frame.handle(), "toolbar_en");
    ASSERT_NE(toolbar.button(40023), nullptr);
    toolbar.button(40023)->trigger();
    ASSERT_FALSE(frame.commands.empty());
    EXPECT_EQ(frame.commands.back(), 40023);
    EXPECT_FALSE(toolbar.button(40021)->isEnabled());
    // The disabled button still has a non-null pixmap in the disabled icon mode.
    EXPECT_FALSE(toolbar.button(40021)->icon().pixmap(48, 48, QIcon::Disabled).isNull());

    // The Russian module is loaded directly and handed to languageChanged, so the tooltip is
    // expected to follow the module passed down from the frame.
    auto ru = resources::CResourceModule::load(shelltest::binDirectory() + "/locales/lanlocator-ru.so");
    ASSERT_TRUE(ru);
    frame.languageChanged(nullptr, ru, 0x0419);
    EXPECT_EQ(toolbar.tooltipText(40008),
              QString::fromUtf8(ru->string(221)->data(), ru->string(221)->size()));
    frame.destroyWindow();
    resources::setCurrentModule(nullptr);
}

// A list box that measures and draws its own items (reached through the parent).
class OwnerDrawnBox : public XListBox {
public:
    std::vector<int> drawn;
    intptr_t onMeasureItem(XMeasureItemRecord *record) override
    {
        // Item heights come out as 20, 30 and 40 for items 0 to 2; item 2 is checked for 40 below.
        record->itemHeight = 20 + 10 * record->itemId;
        return 1;
    }
    intptr_t onDrawItem(XDrawItemRecord *record) override
    {
        drawn.push_back(record->itemId);
        record->painter->fillRect(record->rect, record->itemId % 2 ? Qt::yellow : Qt::cyan);
        return 1;
    }
};

// An icon list view that takes its own selection notifications.
class SelfSelectingList : public XListView {
public:
    SelfSelectingList() : XListView(kIcon) {}
    std::vector<int> selected;
    intptr_t onNotify(XNotifyHeader *header) override
    {
        // Only its own LVN_ITEMCHANGED is recorded, and every header answers 0 without the base
        // call, so nothing from this list reaches the parent's default processing.
        if (header->hwndFrom == handle() && header->code == LVN_ITEMCHANGED)
            selected.push_back(reinterpret_cast<XListViewNotify *>(header)->item);
        return 0;
    }
};

TEST(FrameworkTest, OwnerDrawAndListNotificationsComeBackToTheControl)
{
    Probe parent;
    ASSERT_TRUE(parent.create(nullptr, 0, QRect(0, 0, 300, 300)));
    OwnerDrawnBox box;
    ASSERT_TRUE(box.create(&parent, 109, QRect(0, 0, 300, 150)));
    box.setCount(3);
    SelfSelectingList list;
    ASSERT_TRUE(list.create(&parent, 107, QRect(0, 150, 300, 150)));
    // The bundle is current only while bitmap 127 is loaded, then reset at once.
    shelltest::useBundle("en");
    list.setImageList(xres::loadBitmap(127), 48, QColor(192, 192, 192));
    resources::setCurrentModule(nullptr);
    // An index of -1 appends, and the call returns the new index; the last argument is the value
    // findItem searches for, so 22 gives 1.
    EXPECT_EQ(list.insertItem(-1, "one", 8, 11), 0);
    EXPECT_EQ(list.insertItem(-1, "two", 9, 22), 1);
    EXPECT_EQ(list.findItem(22), 1);
    EXPECT_EQ(list.itemImage(0), 8);
    EXPECT_FALSE(list.iconView()->item(0)->icon().isNull());
    // Pixels of the mask colour 192, 192, 192 are expected to become transparent.
    EXPECT_TRUE(list.iconView()->item(0)->icon().pixmap(48, 48).hasAlphaChannel()) << "grey is transparent";
    parent.handle()->show();
    parent.handle()->grab();  // paints every visible item
    // Polls until all three owner-drawn items have been painted.
    EXPECT_TRUE(shelltest::waitFor([&] { return box.drawn.size() >= 3; }));
    EXPECT_EQ(box.listBox()->visualItemRect(box.listBox()->item(2)).height(), 40);
    list.selectItem(1);
    EXPECT_EQ(list.selected.back(), 1);
    EXPECT_EQ(parent.defaults, 0);
    parent.destroyWindow();
}

}  // namespace

namespace {

TEST(FrameworkTest, StatusBarPartsIconsTextsAndSimpleMode)
{
    shelltest::useBundle("en");
    Frame frame;
    ASSERT_TRUE(frame.create(nullptr, 0, QRect(0, 0, 640, 200)));
    frame.handle()->show();
    XStatusBar *bar = frame.statusBar();
    ASSERT_NE(bar, nullptr);
    bar->setParts({300, 400, 3800});
    ASSERT_EQ(bar->partCount(), 3);
    bar->setIcon(0, xres::loadIcon(179));
    bar->setText(0, "Online");
    bar->setText(1, "127.0.0.1");
    bar->setText(2, "Mode: normal");
    EXPECT_TRUE(bar->hasIcon(0));
    EXPECT_FALSE(bar->hasIcon(1));
    EXPECT_EQ(bar->text(1), "127.0.0.1");
    // Index 3 is past the three parts and gives empty text rather than failing.
    EXPECT_TRUE(bar->text(3).isEmpty()) << "no such part";
    QTest::qWait(20);
    shelltest::screenshot(frame.handle(), "statusbar_three_parts");
    bar->setSimple(true);
    bar->setSimpleText(QString());
    EXPECT_TRUE(bar->isSimple());
    // Parts can be reset while in simple mode, and the reset part has no text left.
    bar->setParts({3800});
    EXPECT_EQ(bar->partCount(), 1);
    EXPECT_TRUE(bar->text(0).isEmpty());
    bar->setSimple(false);
    // An icon can be set again once simple mode is off.
    bar->setIcon(0, xres::loadIcon(180));
    EXPECT_TRUE(bar->hasIcon(0));
    frame.destroyWindow();
    resources::setCurrentModule(nullptr);
}

}  // namespace
