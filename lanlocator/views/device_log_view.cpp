#include "lanlocator/views/device_log_view.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <deque>
#include <functional>
#include <string_view>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/views/log_save_dialog.h"

namespace {

enum : int { kCmdAutolog = 40006, kCmdClear = 40012, kCmdSave = 40013 };

// Text insets of a row: the wrap width leaves 8 pixels, the height adds 4.
constexpr int kTextInsetX = 4;
constexpr int kTextInsetY = 2;
const char *const kProgramErrorLine = "--- program error ---";

struct LineColours {
    char code;
    QColor background;
};
const LineColours kLineColours[] = {
    {'D', QColor(200, 252, 252)}, {'E', QColor(255, 213, 213)}, {'I', QColor(221, 238, 255)},
    {'M', QColor(223, 255, 223)}, {'W', QColor(255, 255, 213)},
};

}  // namespace

// Row count and the placeholder flag: nothing of the lines themselves. Each row remembers
// the height its line was measured at, with the width and a hash of the line, so that moving
// rows (the ring turning) does not wrap every line's text again.
class DeviceLogModel : public QAbstractListModel {
public:
    struct Measure {
        size_t hash = 0;
        int width = 0;
        int height = 0;
    };
    Measure &measure(int row) { return measures_[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : rows_ + (placeholder_ ? 1 : 0);
    }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    bool placeholder() const { return placeholder_; }
    int lines() const { return rows_; }

    void resetToPlaceholder()
    {
        beginResetModel();
        rows_ = 0;
        placeholder_ = true;
        measures_.assign(1, {});
        endResetModel();
    }
    // The placeholder row becomes line 0.
    void placeholderBecomesLine()
    {
        placeholder_ = false;
        rows_ = 1;
        measures_.assign(1, {});
        emit dataChanged(index(0), index(0));
    }
    void append(int n)
    {
        if (n <= 0)
            return;
        beginInsertRows({}, rows_, rows_ + n - 1);
        rows_ += n;
        measures_.resize(static_cast<size_t>(rows_));
        endInsertRows();
    }
    void removeFirst(int n)
    {
        if (n <= 0)
            return;
        beginRemoveRows({}, 0, n - 1);
        rows_ -= n;
        measures_.erase(measures_.begin(), measures_.begin() + n);
        endRemoveRows();
    }
    void removeLast(int n)
    {
        if (n <= 0)
            return;
        beginRemoveRows({}, rows_ - n, rows_ - 1);
        rows_ -= n;
        measures_.resize(static_cast<size_t>(rows_));
        endRemoveRows();
    }
    // Rows show other lines or texts: measure and draw every row again.
    void linesMoved()
    {
        measures_.assign(measures_.size(), {});
        emit dataChanged(index(0), index(rowCount() - 1));
    }

private:
    int rows_ = 0;
    bool placeholder_ = true;
    std::deque<Measure> measures_ = std::deque<Measure>(1);
};

namespace {

class LogLineDelegate : public QStyledItemDelegate {
public:
    LogLineDelegate(const CDeviceLogView *view, DeviceLogModel *model, QObject *parent)
        : QStyledItemDelegate(parent), view_(view), model_(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width =
            std::max(1, option.rect.width() > 0 ? option.rect.width() : view_->list()->viewport()->width());
        DeviceLogModel::Measure &known = model_->measure(index.row());
        const size_t hash = model_->placeholder() ? 0 : view_->lineHash(index.row());
        if (known.height > 0 && known.width == width && known.hash == hash)
            return {width, known.height};
        const QRect bounds = option.fontMetrics.boundingRect(QRect(0, 0, width - 2 * kTextInsetX, 1 << 20),
                                                             Qt::TextWordWrap, textOf(index.row()));
        known = {hash, width, bounds.height() + 2 * kTextInsetY};
        return {width, known.height};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool placeholder = model_->placeholder();
        const bool focused = option.state & QStyle::State_HasFocus;
        const bool selected = !placeholder && (option.state & QStyle::State_Selected) && focused;
        const QPalette &palette = option.palette;
        QColor background = palette.color(QPalette::Base);
        QColor foreground = palette.color(QPalette::Text);
        QString text;
        if (placeholder) {
            text = view_->placeholderText();
        } else {
            const QString line = view_->lineOf(index.row());
            text = line.size() > 1 ? line.mid(1) : QString::fromLatin1(kProgramErrorLine);
            for (const LineColours &c : kLineColours) {
                if (!line.isEmpty() && line[0] == QLatin1Char(c.code)) {
                    background = c.background;
                    foreground = Qt::black;
                }
            }
        }
        if (selected) {
            background = palette.color(QPalette::Highlight);
            foreground = palette.color(QPalette::HighlightedText);
        }
        painter->save();
        painter->fillRect(option.rect, background);
        painter->setPen(foreground);
        const QRect textRect = option.rect.adjusted(kTextInsetX, kTextInsetY, -kTextInsetX, -kTextInsetY);
        painter->drawText(textRect,
                          Qt::TextWordWrap | (placeholder ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop,
                          text);
        if (focused && !placeholder) {
            QPen pen(foreground, 1, Qt::DotLine);
            painter->setPen(pen);
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }

private:
    QString textOf(int row) const
    {
        if (model_->placeholder())
            return view_->placeholderText();
        const QString line = view_->lineOf(row);
        return line.size() > 1 ? line.mid(1) : QString::fromLatin1(kProgramErrorLine);
    }

    const CDeviceLogView *view_;
    DeviceLogModel *model_;
};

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

void CDeviceLogView::logChanged()
{
    const int lines = static_cast<int>(log()->count());
    if (lines == 0) {
        showPlaceholder();
        return;
    }
    const int selected = selectedItem();
    const bool followLast = model_->placeholder() || selected == itemCount() - 1;
    if (model_->placeholder()) {
        model_->placeholderBecomesLine();
        model_->append(lines - 1);
    } else if (model_->lines() == lines) {
        // The ring is full: top lines gave way to new ones, so every row moves up.
        const int moved = linesAddedToFullRing();
        if (moved == 0)
            return;  // an earlier notification already showed this change
        model_->removeFirst(moved);
        model_->append(moved);
    } else if (model_->lines() < lines) {
        model_->append(lines - model_->lines());
    } else {
        model_->removeLast(model_->lines() - lines);
        model_->linesMoved();
    }
    if (followLast) {
        select(lines - 1);
    } else if (selected >= 0) {
        select(std::min(selected, lines - 1));
    }
}

int CDeviceLogView::linesAddedToFullRing() const
{
    // One notification per line, but a burst may be seen by its first one: where the last
    // row's line went tells how far the ring has turned since.
    const int rows = model_->lines();
    const size_t last = model_->measure(rows - 1).hash;
    if (last == 0)
        return 1;
    for (int moved = 0; moved < rows; ++moved) {
        if (lineHash(rows - 1 - moved) == last)
            return moved;
    }
    return rows;
}

void CDeviceLogView::select(int row)
{
    const QModelIndex index = model_->index(row);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(index);
}

intptr_t CDeviceLogView::onCommand(QWidget *control, int code, int id)
{
    if (eventlog::CBaseEventLog *attachedLog = log()) {
        switch (id) {
        case kCmdAutolog: {
            eventlog::LogLock lock(*attachedLog);
            attachedLog->setAutolog(!attachedLog->autolog());
            return 0;
        }
        case kCmdClear:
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
    placeholder_ = xres::loadString(kPlaceholderText, module_);
    if (model_)
        model_->linesMoved();
}

void CDeviceLogView::onDestroy()
{
    CDeviceLogPane::onDestroy();
    // The list and its model go with the window.
    list_ = nullptr;
    model_ = nullptr;
}
