#pragma once

#include <QStyledItemDelegate>

// Draws one log line in its level's colour on the list's own background,
// highlighted when selected. Every line is the same height.
class LogItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int kItemHeight = 16;
    static constexpr int kLevelRole = Qt::UserRole;

    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor textColor(int level, bool selected);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
