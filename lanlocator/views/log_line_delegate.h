#pragma once
#include <QStyledItemDelegate>

class CDeviceLogView;
class DeviceLogModel;

// Draws a row of the event-log list: the line without its type code, word-wrapped, on the
// colour of its type, or the placeholder text centred. Heights are kept in the model.
class LogLineDelegate : public QStyledItemDelegate {
public:
    LogLineDelegate(const CDeviceLogView *view, DeviceLogModel *model, QObject *parent);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    QString textOf(int row) const;

    const CDeviceLogView *view_;
    DeviceLogModel *model_;
};
