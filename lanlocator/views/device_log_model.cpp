/*
 * Keeps rows_ and measures_ in step inside the reset, insert and remove brackets, so an attached
 * view sees each change as it happens. measures_ holds one entry per row that rowCount reports,
 * and the placeholder counts as a row.
 */
#include "lanlocator/views/device_log_model.h"

void DeviceLogModel::resetToPlaceholder()
{
    beginResetModel();
    rows_ = 0;
    placeholder_ = true;
    measures_.assign(1, {});
    endResetModel();
}

// The row count stays at 1, so no insert is signalled. Only dataChanged is emitted, and the row's
// old measure is dropped.
void DeviceLogModel::placeholderBecomesLine()
{
    placeholder_ = false;
    rows_ = 1;
    measures_.assign(1, {});
    emit dataChanged(index(0), index(0));
}

void DeviceLogModel::append(int n)
{
    if (n <= 0)
        return;
    beginInsertRows({}, rows_, rows_ + n - 1);
    rows_ += n;
    measures_.resize(static_cast<size_t>(rows_));
    endInsertRows();
}

void DeviceLogModel::removeFirst(int n)
{
    if (n <= 0)
        return;
    beginRemoveRows({}, 0, n - 1);
    rows_ -= n;
    // Callers keep n no larger than lines().
    measures_.erase(measures_.begin(), measures_.begin() + n);
    endRemoveRows();
}

void DeviceLogModel::removeLast(int n)
{
    if (n <= 0)
        return;
    beginRemoveRows({}, rows_ - n, rows_ - 1);
    rows_ -= n;
    measures_.resize(static_cast<size_t>(rows_));
    endRemoveRows();
}

void DeviceLogModel::linesMoved()
{
    // Every row stays, but its measure is cleared, so each row is measured again before it is
    // drawn.
    measures_.assign(measures_.size(), {});
    emit dataChanged(index(0), index(rowCount() - 1));
}
