/*
 * Shows the attached device's parameter list in a two-column table and keeps it in step with that
 * list. On creation the sort mode and column widths are read through the settings opener, and
 * onDestroy writes them back to the same group. attached pushes the view's sort mode into the list
 * before the first fill, logChanged refills, and a click on the name header cycles the mode under
 * the list's lock. Clear and save act on the attached log from the context menu or from commands
 * routed to onCommand.
 */
#include "lanlocator/views/device_param_view.h"

#include <algorithm>

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/views/log_save_dialog.h"

namespace {

enum : int { kCmdClear = 40012, kCmdSave = 40013 };
enum : uint32_t { kNameTitle = 167, kValueTitle = 168 };
constexpr int kColumns = 2;
// Modes as showSortArrow draws them: 0 shows no arrow, 1 an ascending arrow, 2 a descending one.
constexpr int kSortModes = 3;
// Stored widths outside this range give way to a width that fits the header.
constexpr int kMinStoredWidth = 8;
// A stored width of 4 or of 2000 is ignored, and the column is sized as on a first run.
constexpr int kMaxStoredWidth = 1280;
// Room around a name in its cell.
constexpr int kNameCellPadding = 16;
const QColor kEvenRowBackground(240, 250, 254);
const char *const kSortModeKey = "sortMode";

// Keys inside the view's settings group: "column0" for names, "column1" for values.
QString columnKey(int column)
{
    return QStringLiteral("column%1").arg(column);
}

// Cells are made once, enabled and selectable but not editable, with even rows tinted at creation;
// an existing cell is touched only when its text differs, so an unchanged refill repaints nothing.
void setCellText(QTableWidget *table, int row, int column, const QString &text)
{
    QTableWidgetItem *cell = table->item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem(text);
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (row % 2 == 0)
            cell->setBackground(kEvenRowBackground);
        table->setItem(row, column, cell);
    } else if (cell->text() != text) {
        cell->setText(text);
    }
}

// The names the device layer gives parameters; a fresh table shows them whole.
int widestParameterName(const QFontMetrics &metrics, const xres::Module &module)
{
    namespace ids = resources::ids;
    // Every label here is measured in the current module's language; the widest advance plus the
    // padding becomes the name column's starting width, so 120 pixels gives 136.
    static constexpr uint32_t kNames[] = {ids::kLabelName,
                                          ids::kLabelAddress,
                                          ids::kLabelPort,
                                          ids::kLabelMac,
                                          ids::kLabelState,
                                          ids::kLabelFactoryNumber,
                                          ids::kLabelModel,
                                          ids::kLabelLastAddress,
                                          ids::kLabelResponseAddress,
                                          ids::kLabelMode,
                                          ids::kLabelBootLoaderVersion,
                                          ids::kLabelFirmwareVersion,
                                          ids::kLabelApplicationVersion,
                                          ids::kLabelConfigurationVersion,
                                          ids::kLabelHardwareRevision,
                                          ids::kLabelProtocolVersion,
                                          ids::kLabelReportedAddress};
    int widest = 0;
    for (uint32_t id : kNames)
        widest = std::max(widest, metrics.horizontalAdvance(xres::loadString(id, module)));
    return widest + kNameCellPadding;
}

}  // namespace

CDeviceParamView::CDeviceParamView(SettingsOpener openSettings) : openSettings_(std::move(openSettings))
{
}

CDeviceParamView::~CDeviceParamView()
{
    if (handle())
        destroyWindow();
}

QWidget *CDeviceParamView::createHandle(QWidget *parent, const QRect &rect)
{
    table_ = new QTableWidget(0, kColumns, parent);
    if (rect.isValid())
        table_->setGeometry(rect);
    table_->setShowGrid(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Rows are the font's line height plus 6 pixels of room.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    setHeaderTexts();

    // With no opener, or an opener that yields nothing, every value below falls back to its
    // default.
    std::unique_ptr<QSettings> settings = openSettings_ ? openSettings_() : nullptr;
    if (settings)
        settings->beginGroup(QString::fromLatin1(locator_settings::kParamViewGroup));
    const int mode = settings ? settings->value(kSortModeKey, kDefaultSortMode).toInt() : kDefaultSortMode;
    // A stored mode of 5 or -1 is out of range and gives way to kDefaultSortMode.
    sortMode_ = mode >= 0 && mode < kSortModes ? mode : kDefaultSortMode;
    for (int column = 0; column < kColumns; ++column) {
        const int width = settings ? settings->value(columnKey(column), 0).toInt() : 0;
        // Column 0 is never narrower than the widest parameter name when no usable width was
        // stored; column 1 takes only what its header needs, and the last section stretches
        // anyway.
        if (width >= kMinStoredWidth && width <= kMaxStoredWidth) {
            table_->setColumnWidth(column, width);
        } else {
            const int fitsHeader = table_->horizontalHeader()->sectionSizeHint(column);
            table_->setColumnWidth(
                column, column == 0
                            ? std::max(fitsHeader, widestParameterName(table_->fontMetrics(), module_))
                            : fitsHeader);
        }
    }
    // The arrow must match the restored mode before the first paint, since the header would
    // otherwise show none.
    showSortArrow();
    // Both connections use the table as context, so they go away with it.
    QObject::connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, table_,
                     [this](int section) { headerClicked(section); });
    QObject::connect(table_, &QWidget::customContextMenuRequested, table_,
                     [this](const QPoint &at) { showContextMenu(at); });
    return table_;
}

void CDeviceParamView::setHeaderTexts()
{
    table_->setHorizontalHeaderLabels(
        {xres::loadString(kNameTitle, module_), xres::loadString(kValueTitle, module_)});
}

void CDeviceParamView::showSortArrow()
{
    QHeaderView *header = table_->horizontalHeader();
    // A sort indicator on section -1 leaves the header with no arrow for arrival order.
    header->setSortIndicatorShown(sortMode_ != 0);
    header->setSortIndicator(sortMode_ == 0 ? -1 : 0,
                             sortMode_ == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CDeviceParamView::headerClicked(int section)
{
    // Only the name header changes the mode, stepping 1, 2, 0, 1 and so on; clicks on the value
    // header just restore the arrow.
    if (section == 0) {
        sortMode_ = (sortMode_ + 1) % kSortModes;
        // With no device attached only the stored mode changes; attached applies it to the next
        // list.
        if (eventlog::CDeviceParamEventLog *list = parameterList()) {
            // The lock keeps the list from changing between its re-sort and the refill that reads
            // it.
            eventlog::LogLock lock(*list);
            list->setSortMode(sortMode_);
            fill();
        }
    }
    // The header flips its arrow on any click by itself; the mode decides it.
    showSortArrow();
}

eventlog::CBaseEventLog &CDeviceParamView::logOf(CDeviceRecord &device) const
{
    return device.parameterList;
}

eventlog::CDeviceParamEventLog *CDeviceParamView::parameterList() const
{
    // Null whenever no device is attached.
    return attachedDevice() ? &attachedDevice()->parameterList : nullptr;
}

void CDeviceParamView::attached()
{
    // The list is re-sorted only when its mode differs, which spares a re-sort on every attach.
    if (parameterList()->sortMode() != sortMode_)
        parameterList()->setSortMode(sortMode_);
    fill();
}

void CDeviceParamView::detaching()
{
    // Dropping all rows deletes their cells, so the next device's rows are created fresh with
    // their tint.
    table_->setRowCount(0);
}

void CDeviceParamView::logChanged()
{
    fill();
}

// Needs an attached device. Rows grow first so every index below count has a row to write into;
// the final setRowCount trims leftovers, so a table of 5 rows showing a list of 3 keeps rows 0 to
// 2 and loses 3 and 4.
void CDeviceParamView::fill()
{
    const eventlog::CDeviceParamEventLog &list = *parameterList();
    const int count = static_cast<int>(list.count());
    if (table_->rowCount() < count)
        table_->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const auto pair = list.pair(static_cast<size_t>(row));
        setCellText(table_, row, 0,
                    QString::fromUtf8(pair.name.data(), static_cast<qsizetype>(pair.name.size())));
        setCellText(table_, row, 1,
                    QString::fromUtf8(pair.value.data(), static_cast<qsizetype>(pair.value.size())));
    }
    table_->setRowCount(count);
}

intptr_t CDeviceParamView::onCommand(QWidget *control, int code, int id)
{
    // Without an attached log, clear and save fall through to the base handler like any other
    // command.
    if (log() && id == kCmdClear) {
        log()->clear();
        return 0;
    }
    if (log() && id == kCmdSave) {
        // The save dialog is parented to the table and named after the current device.
        saveLogAs(table_, module_, *log(), deviceName(), LogFileKind::ParameterList);
        return 0;
    }
    return XWnd::onCommand(control, code, id);
}

bool CDeviceParamView::commandEnabled(int id) const
{
    // Both commands stay disabled on an empty table, even with a device attached.
    return log() != nullptr && table_ && (id == kCmdClear || id == kCmdSave) && table_->rowCount() > 0;
}

void CDeviceParamView::showContextMenu(const QPoint &at)
{
    // Menu choices are routed through onCommand, the same path as the toolbar and menus.
    std::unique_ptr<QMenu> menu(xres::loadPopupMenu(
        kContextMenu, 0, table_, [this](int id) { onCommand(nullptr, 0, id); }, module_));
    if (!menu)
        return;
    for (int id : {kCmdClear, kCmdSave}) {
        if (QAction *action = xres::findCommand(menu.get(), id))
            action->setEnabled(commandEnabled(id));
    }
    // Clear is the bold default entry.
    if (QAction *clear = xres::findCommand(menu.get(), kCmdClear))
        menu->setDefaultAction(clear);
    // The request position is in viewport coordinates, hence the mapping from the viewport rather
    // than the table.
    menu->exec(table_->viewport()->mapToGlobal(at));
}

void CDeviceParamView::languageChanged(XApplication *application,
                                       const std::shared_ptr<const resources::CResourceModule> &module,
                                       uint16_t language)
{
    // The base handles the change first; the header labels are reloaded only while the table
    // exists.
    XWnd::languageChanged(application, module, language);
    if (table_)
        setHeaderTexts();
}

void CDeviceParamView::onDestroy()
{
    // Settings are written only when a table was created, from its widths as they stand at
    // destruction.
    CDeviceLogPane::onDestroy();
    if (table_) {
        if (std::unique_ptr<QSettings> settings = openSettings_ ? openSettings_() : nullptr) {
            settings->beginGroup(QString::fromLatin1(locator_settings::kParamViewGroup));
            settings->setValue(kSortModeKey, sortMode_);
            for (int column = 0; column < kColumns; ++column)
                settings->setValue(columnKey(column), table_->columnWidth(column));
        }
    }
    // Cleared so commandEnabled and languageChanged see no table once it is gone.
    table_ = nullptr;
}
