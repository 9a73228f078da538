/*
 * Paints each log row itself. It fills the row with the palette's highlight or base brush for the
 * view's active state, then draws one line of text in the colour textColor picks for the level
 * stored under kLevelRole. sizeHint reports the text's own width, so the horizontal scroll bar
 * reaches the longest line, and one fixed height for every row.
 */
#include "boardrecovery/form/log_item_delegate.h"

#include <QPainter>

namespace {

// Log levels as the engine numbers them.
constexpr int kLevelError = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelInfo = 3;

// Text starts one pixel right of and below the item's corner.
constexpr int kTextInset = 1;

}  // namespace

QColor LogItemDelegate::textColor(int level, bool selected)
{
    switch (level) {
    // A row with no level stored reads as 0 and is drawn red, like an error.
    case 0:
    case kLevelError:
        return QColor(0xFF, 0x00, 0x00);
    case kLevelWarning:
        return QColor(0xFF, 0x00, 0xFF);
    case kLevelInfo:
        // Only info and default lines change colour when selected. Error and warning lines keep
        // their colour on the highlight.
        return selected ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x00, 0x00, 0xFF);
    default:
        return selected ? QColor(0xC0, 0xC0, 0xC0) : QColor(0x00, 0x00, 0x00);
    }
}

void LogItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;

    painter->save();
    // Clipping stops a long line from drawing into the rows next to it.
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, selected ? option.palette.brush(group, QPalette::Highlight)
                                            : option.palette.brush(group, QPalette::Base));
    painter->setFont(option.font);
    painter->setPen(textColor(index.data(kLevelRole).toInt(), selected));
    const QRect textRect = option.rect.adjusted(kTextInset, kTextInset, 0, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize LogItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // The width allows for the inset on both sides: text 200 px wide gives 202.
    return QSize(option.fontMetrics.horizontalAdvance(text) + 2 * kTextInset, kItemHeight);
}
