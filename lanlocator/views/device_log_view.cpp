/*
 * Shows the attached device's event log in a QListView. The model holds only row counts and
 * per-row measures; lineOf and lineHash fetch a row's text and hash under the log's lock. The pane
 * base calls attached, detaching and logChanged with the lock held. logChanged compares the log's
 * line count and its linesAdded counter with what the model shows, and turns the difference into
 * removed, inserted or re-measured rows. The selection stays on the last line when it was there. A
 * context menu toggles autolog, clears the log after the user confirms, and saves it.
 */
#include "lanlocator/views/device_log_view.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <algorithm>
#include <functional>
#include <string_view>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/views/device_log_model.h"
#include "lanlocator/views/log_line_delegate.h"
#include "lanlocator/views/log_save_dialog.h"

namespace {

enum : int { kCmdAutolog = 40006, kCmdClear = 40012, kCmdSave = 40013 };

}  // namespace

CDeviceLogView::CDeviceLogView() = default;

CDeviceLogView::~CDeviceLogView()
{
    if (handle())
        destroyWindow();
}

QWidget *CDeviceLogView::createHandle(QWidget *parent, const QRect &rect)
{
    list_ = new QListView(parent);
    if (rect.isValid())
        list_->setGeometry(rect);
    // The model is parented to the list and is destroyed with it, so onDestroy only forgets both
    // pointers.
    model_ = new DeviceLogModel;
    model_->setParent(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new LogLineDelegate(this, model_, list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(false);
    list_->setResizeMode(QListView::Adjust);
    list_->setWordWrap(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The connection's context is list_, so it ends when the list goes.
    QObject::connect(list_, &QWidget::customContextMenuRequested, list_,
                     [this](const QPoint &at) { showContextMenu(at); });
    placeholder_ = xres::loadString(kPlaceholderText, module_);
    return list_;
}

QListView *CDeviceLogView::list() const
{
    return list_;
}
bool CDeviceLogView::placeholderShown() const
{
    return !model_ || model_->placeholder();
}
int CDeviceLogView::itemCount() const
{
    return model_ ? model_->rowCount() : 0;
}

int CDeviceLogView::selectedItem() const
{
    if (!list_)
        return -1;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

size_t CDeviceLogView::lineHash(int row) const
{
    CDeviceRecord *device = attachedDevice();
    if (!device || row < 0)
        return 0;
    // The count check and the read happen under one lock, so a concurrent add cannot move rows
    // between them. A row past the count gives 0 rather than a read outside the log.
    eventlog::LogLock lock(device->eventLog);
    if (static_cast<size_t>(row) >= device->eventLog.count())
        return 0;
    return std::hash<std::string_view>()(device->eventLog.line(static_cast<size_t>(row)));
}

QString CDeviceLogView::lineOf(int row) const
{
    CDeviceRecord *device = attachedDevice();
    if (!device || row < 0)
        return {};
    eventlog::LogLock lock(device->eventLog);
    if (static_cast<size_t>(row) >= device->eventLog.count())
        return {};
    return QString::fromUtf8(device->eventLog.line(static_cast<size_t>(row)));
}

eventlog::CBaseEventLog &CDeviceLogView::logOf(CDeviceRecord &device) const
{
    return device.eventLog;
}

void CDeviceLogView::attached()
{
    const int lines = static_cast<int>(log()->count());
    // Lines already in the log become the baseline, so they are not counted as fresh at the first
    // logChanged.
    linesSeen_ = attachedDevice()->eventLog.linesAdded();
    if (lines > 0) {
        model_->placeholderBecomesLine();
        model_->append(lines - 1);
        select(lines - 1);
    }
}

void CDeviceLogView::detaching()
{
    showPlaceholder();
}

void CDeviceLogView::showPlaceholder()
{
    model_->resetToPlaceholder();
    list_->selectionModel()->clearSelection();
}

// Example: linesSeen_ 1000 and linesAdded 1030 give 30. The result is capped at kCapacity, because
// the log cannot show more new lines than it holds.
int CDeviceLogView::freshLines()
{
    const uint64_t added = attachedDevice()->eventLog.linesAdded();
    const uint64_t fresh = added - linesSeen_;
    linesSeen_ = added;
    return static_cast<int>(std::min<uint64_t>(fresh, eventlog::CEventLog::kCapacity));
}

void CDeviceLogView::logChanged()
{
    const int lines = static_cast<int>(log()->count());
    // One notification per line, but a burst may be seen by its first one; the later ones
    // then find nothing fresh.
    const int fresh = freshLines();
    // An empty log, for example after a clear, goes back to the placeholder whatever was fresh.
    if (lines == 0) {
        showPlaceholder();
        return;
    }
    const int selected = selectedItem();
    // followLast is decided from the rows as they were before the model changes.
    const bool followLast = model_->placeholder() || selected == itemCount() - 1;
    if (model_->placeholder()) {
        model_->placeholderBecomesLine();
        model_->append(lines - 1);
    } else if (model_->lines() <= lines) {
        // Rows the ring gained, and top lines that gave way to new ones (every row moves up).
        const int grown = lines - model_->lines();
        // Example: the model shows 98 rows, the log has 100 and 3 lines are fresh. Then grown is 2
        // and turned is 1, so 1 row goes from the top and 3 are appended. For a full ring of 100
        // with 3 fresh, 3 leave the top and 3 are added. The clamp keeps removeFirst within the
        // rows.
        const int turned = std::min(std::max(fresh - grown, 0), model_->lines());
        if (grown == 0 && turned == 0)
            return;  // an earlier notification already showed this change
        model_->removeFirst(turned);
        model_->append(turned + grown);
    } else {
        // The log shrank but is not empty. Trailing rows go, and every row is re-measured, since
        // each now shows a different line.
        model_->removeLast(model_->lines() - lines);
        model_->linesMoved();
    }
    // A selection that is not on the last line stays put, moved up to the last line if that row no
    // longer exists.
    if (followLast) {
        select(lines - 1);
    } else if (selected >= 0) {
        select(std::min(selected, lines - 1));
    }
}

void CDeviceLogView::select(int row)
{
    const QModelIndex index = model_->index(row);
    // ClearAndSelect makes the row both current and the only selected one.
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(index);
}

intptr_t CDeviceLogView::onCommand(QWidget *control, int code, int id)
{
    // Commands act only while a log is attached; otherwise they pass to XWnd.
    if (eventlog::CBaseEventLog *attachedLog = log()) {
        switch (id) {
        case kCmdAutolog: {
            eventlog::LogLock lock(*attachedLog);
            attachedLog->setAutolog(!attachedLog->autolog());
            return 0;
        }
        case kCmdClear:
            if (confirmClear())
                attachedLog->clear();
            return 0;
        case kCmdSave:
            saveLog();
            return 0;
        default:
            break;
        }
    }
    return XWnd::onCommand(control, code, id);
}

// The lines are gone for good once cleared: the user is asked first.
bool CDeviceLogView::confirmClear()
{
    // Only IDYES clears; any other answer keeps the lines.
    return xMessageBox(list_, xres::formatString(resources::ids::kAskClearLog, deviceName()),
                       xres::loadString(resources::ids::kCaptionClearLog, module_), MbIcon::Question,
                       MbButtons::YesNo) == IDYES;
}

void CDeviceLogView::saveLog()
{
    saveLogAs(list_, module_, *log(), deviceName(), LogFileKind::EventLog);
}

bool CDeviceLogView::commandEnabled(int id) const
{
    switch (id) {
    case kCmdAutolog:
        return log() != nullptr;
    case kCmdClear:
    case kCmdSave:
        // The placeholder shows when the log is empty or nothing is attached, so there is nothing
        // to clear or save.
        return log() != nullptr && !placeholderShown();
    default:
        return false;
    }
}

bool CDeviceLogView::commandChecked(int id) const
{
    if (id != kCmdAutolog || !log())
        return false;
    eventlog::LogLock lock(*log());
    return log()->autolog();
}

void CDeviceLogView::showContextMenu(const QPoint &at)
{
    // Chosen ids go back to onCommand with no control. The unique_ptr deletes the menu once exec
    // returns.
    std::unique_ptr<QMenu> menu(xres::loadPopupMenu(
        kContextMenu, 0, list_, [this](int id) { onCommand(nullptr, 0, id); }, module_));
    if (!menu)
        return;
    for (int id : {kCmdAutolog, kCmdClear, kCmdSave}) {
        if (QAction *action = xres::findCommand(menu.get(), id)) {
            action->setEnabled(commandEnabled(id));
            if (id == kCmdAutolog) {
                action->setCheckable(true);
                action->setChecked(commandChecked(id));
            }
            // Clear is the menu's default entry.
            if (id == kCmdClear)
                menu->setDefaultAction(action);
        }
    }
    menu->exec(list_->viewport()->mapToGlobal(at));
}

void CDeviceLogView::languageChanged(XApplication *application,
                                     const std::shared_ptr<const resources::CResourceModule> &module,
                                     uint16_t language)
{
    XWnd::languageChanged(application, module, language);
    // The placeholder text is reloaded from the new module. linesMoved makes every row measured
    // again, so the placeholder row takes its new text's height.
    placeholder_ = xres::loadString(kPlaceholderText, module_);
    if (model_)
        model_->linesMoved();
}

void CDeviceLogView::onDestroy()
{
    // The base detaches first, which calls showPlaceholder on list_ and model_. They are forgotten
    // only afterwards.
    CDeviceLogPane::onDestroy();
    // The list and its model go with the window.
    list_ = nullptr;
    model_ = nullptr;
}
