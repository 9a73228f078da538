/*
 * Exercises the device parameter table. It checks how header clicks cycle the sort mode and pass
 * it back to the record's parameter list, how rows follow a list that shrinks or changes one
 * value, and how sort mode and column widths are read from and written to an INI settings file. A
 * last test checks how a language switch rewords the table. The view is built by open(), after any
 * settings have been seeded, with a factory that opens a new QSettings on the same scratch file at
 * each call; tests fill the record's list through report() and attach it with DN_SELECTED.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/device_record.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/views/device_notify_message.h"
#include "lanlocator/views/device_param_view.h"
#include "lanlocator/views/device_view.h"
#include "views_test_kit.h"

namespace {

using viewstest::waitFor;

class DeviceParamViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = viewstest::useBundle("en");
        ASSERT_TRUE(module_);
        settingsPath_ = QString::fromStdString((dir_.path() / "settings.ini").string());
    }
    // view_ is null when a test never opens the view or has already destroyed and released it
    // itself.
    void TearDown() override
    {
        if (view_)
            view_->destroyWindow();
    }

    // Each call returns a fresh QSettings on the same file, so a reader made after the view is
    // gone sees what the view wrote.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(settingsPath_, QSettings::IniFormat);
    }

    // Creating the view reads its settings, so a test that seeds settings must do so before
    // calling this.
    void open()
    {
        view_ = std::make_unique<CDeviceParamView>([this] { return settings(); });
        ASSERT_TRUE(view_->create(nullptr, CDeviceParamView::kWindowId, QRect(0, 0, 360, 300)));
        view_->handle()->show();
    }

    // Replaces the whole list inside one update; the order of the pairs is the report order that
    // sort mode 0 shows unchanged.
    void report(const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        auto &list = record_.parameterList;
        list.beginUpdate();
        list.clear();
        for (const auto &[name, value] : pairs)
            list.addPairText(name, value);
        list.endUpdate();
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (int row = 0; row < view_->table()->rowCount(); ++row)
            result.push_back(view_->table()->item(row, 0)->text().toStdString());
        return result;
    }

    // The value beside `name`, or "" when no row has it.
    std::string valueOf(const std::string &name) const
    {
        for (int row = 0; row < view_->table()->rowCount(); ++row)
            if (view_->table()->item(row, 0)->text().toStdString() == name)
                return view_->table()->item(row, 1)->text().toStdString();
        return {};
    }

    // Clicks 5 pixels inside the section's left edge, at half the header height, so the click
    // lands on that section.
    void clickHeader(int section)
    {
        QHeaderView *header = view_->table()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(section) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    viewstest::ScratchDir dir_;
    QString settingsPath_;
    std::shared_ptr<const resources::CResourceModule> module_;
    CDeviceRecord record_{nullptr};
    std::unique_ptr<CDeviceParamView> view_;
};

// Only the name column responds to clicks, cycling mode 1 (ascending), 2 (descending), 0 (report
// order, no indicator) and back to 1; clicks on the value column change nothing.
TEST_F(DeviceParamViewTest, HeaderClicksCycleTheSortModeOnTheNameColumnOnly)
{
    // The report order differs from both sorted orders, so mode 0 can be told apart from them.
    report({{"Name", "Exchange 1"}, {"Address", "198.18.0.5"}, {"State", "Online"}});
    open();
    sendDeviceNotify(view_.get(), DN_SELECTED, &record_);
    const std::vector<std::string> ascending{"Address", "Name", "State"};
    EXPECT_EQ(view_->sortMode(), 1);
    EXPECT_EQ(names(), ascending);
    QHeaderView *header = view_->table()->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(1);
    EXPECT_EQ(view_->sortMode(), 1);
    EXPECT_EQ(names(), ascending);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(0);
    EXPECT_EQ(view_->sortMode(), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"State", "Name", "Address"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeader(0);
    EXPECT_EQ(view_->sortMode(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Name", "Address", "State"}));
    EXPECT_FALSE(header->isSortIndicatorShown());
    clickHeader(0);
    EXPECT_EQ(view_->sortMode(), 1);
    EXPECT_EQ(names(), ascending);
    {
        // The mode also reaches the record's parameter list, read there under its lock.
        eventlog::LogLock lock(record_.parameterList);
        EXPECT_EQ(record_.parameterList.sortMode(), 1);
    }
}

// When the list shrinks from ten pairs to seven, the table drops the extra rows; a change to one
// value rewrites only that cell; detaching empties the table, and later reports no longer reach
// it.
TEST_F(DeviceParamViewTest, ShrinkingListLeavesItsRowsAndRewritesOnlyChangedCells)
{
    open();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 10; ++i)
        pairs.emplace_back("Parameter " + std::to_string(i), "value " + std::to_string(i));
    report(pairs);
    sendDeviceNotify(view_.get(), DN_SELECTED, &record_);
    ASSERT_EQ(view_->table()->rowCount(), 10);
    viewstest::screenshot(view_->handle(), "device_param_view");

    pairs.resize(7);
    report(pairs);
    ASSERT_TRUE(waitFor([&] { return view_->table()->rowCount() == 7; }));
    EXPECT_EQ(view_->table()->item(6, 1)->text(), QStringLiteral("value 6"));
    // Row 0 has the tinted background and row 1 does not.
    EXPECT_EQ(view_->table()->item(0, 0)->background().color(), QColor(240, 250, 254));
    EXPECT_NE(view_->table()->item(1, 0)->background().color(), QColor(240, 250, 254));

    int rewrites = 0;
    // From here on itemChanged is counted: of the 14 cells in 7 rows and 2 columns, only the
    // changed value may be written, giving exactly 1.
    QObject::connect(view_->table(), &QTableWidget::itemChanged, [&] { ++rewrites; });
    pairs[3].second = "changed";
    report(pairs);
    ASSERT_TRUE(waitFor([&] { return view_->table()->item(3, 1)->text() == QStringLiteral("changed"); }));
    // Flushing the remaining posted events lets any extra rewrite show up in the count.
    ASSERT_TRUE(qttest::deliverPostedEvents());
    EXPECT_EQ(rewrites, 1);

    // Command 40012 is enabled while the device is attached and disabled after detaching.
    EXPECT_TRUE(view_->commandEnabled(40012));
    sendDeviceNotify(view_.get(), DN_DESELECTED, &record_);
    EXPECT_EQ(view_->table()->rowCount(), 0);
    EXPECT_FALSE(view_->commandEnabled(40012));
    report(pairs);
    ASSERT_TRUE(qttest::deliverPostedEvents());
    EXPECT_EQ(view_->table()->rowCount(), 0);
}

// The seeded mode 2 and name width 150 are taken as they are; the value width of 5000 comes out
// below 1280 and at least 8. On close the view writes back the new width and the mode that the
// click moved it to.
TEST_F(DeviceParamViewTest, SortModeAndWidthsComeFromAndGoBackToTheSettings)
{
    {
        auto s = settings();
        s->beginGroup("Interface/SMDRView");
        s->setValue("sortMode", 2);
        s->setValue("column0", 150);
        s->setValue("column1", 5000);
    }
    open();
    EXPECT_EQ(view_->sortMode(), 2);
    EXPECT_EQ(view_->table()->columnWidth(0), 150);
    EXPECT_LT(view_->table()->columnWidth(1), 1280);
    EXPECT_GE(view_->table()->columnWidth(1), 8);
    view_->table()->setColumnWidth(0, 123);
    // From mode 2, one click on the name column moves to mode 0, the value expected in the file.
    clickHeader(0);
    // The settings are read only after the window is destroyed and the view is released.
    view_->destroyWindow();
    view_.reset();
    auto s = settings();
    s->beginGroup("Interface/SMDRView");
    EXPECT_EQ(s->value("sortMode").toInt(), 0);
    EXPECT_EQ(s->value("column0").toInt(), 123);
}

// The table is worded by the window, from the device's values: a language switch shows the
// new words at once, with no report or poll from the device layer to wait for.
TEST_F(DeviceParamViewTest, ALanguageSwitchRewordsTheTableAtOnce)
{
    CDeviceManager manager;  // never started: nothing changes unless the window does it
    manager.setWorkDirectory(dir_.path().string());
    // A single device is added in the scratch work directory; its table holds eight parameters,
    // among them the factory number and the state.
    CDeviceRecord *device = manager.addDevice();
    ASSERT_TRUE(device);
    XWnd owner;
    ASSERT_TRUE(owner.create(nullptr, 0, QRect(0, 0, 700, 300)));
    view_ = std::make_unique<CDeviceParamView>([this] { return settings(); });
    ASSERT_TRUE(view_->create(&owner, CDeviceParamView::kWindowId, QRect(0, 0, 360, 300)));
    // The test sends no notify itself: the eight rows are there once the device view is created
    // beside the table under the same owner.
    CDeviceView devices(manager, &owner);
    ASSERT_TRUE(devices.create(&owner, CDeviceView::kWindowId, QRect(360, 0, 340, 300)));
    owner.handle()->show();
    ASSERT_EQ(view_->table()->rowCount(), 8);
    const std::vector<std::string> english = names();
    EXPECT_NE(std::find(english.begin(), english.end(), "Factory number"), english.end());
    EXPECT_EQ(valueOf("State"), "Not registered");

    auto russian = viewstest::useBundle("ru");
    ASSERT_TRUE(russian);
    // The switch goes to the owner, not to the views, and one flush of posted events is enough for
    // every name and value to be reworded.
    owner.languageChanged(nullptr, russian, 0x0419);
    ASSERT_TRUE(qttest::deliverPostedEvents());
    ASSERT_EQ(view_->table()->rowCount(), 8);
    // No name may keep its English wording after the switch.
    for (const std::string &name : names())
        EXPECT_EQ(std::find(english.begin(), english.end(), name), english.end()) << name;
    EXPECT_EQ(valueOf("Состояние"), "Не зарегистрировано");
    EXPECT_EQ(valueOf("Адрес"), "не задан");
    EXPECT_EQ(view_->table()->horizontalHeaderItem(0)->text(), xres::loadString(167, russian));
    viewstest::screenshot(owner.handle(), "device_param_view_ru");

    // Child views are destroyed before the owner, and the English bundle is restored so later
    // tests see English strings.
    devices.destroyWindow();
    view_->destroyWindow();
    view_.reset();
    owner.destroyWindow();
    viewstest::useBundle("en");
}

}  // namespace
