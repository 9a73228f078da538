/*
 * Paints and measures the rows of the event-log list for a Qt list view. Each line's first
 * character is its type code: it picks the row's background from a fixed table and is cut off
 * before drawing. When the model is in placeholder mode, every row shows the view's placeholder
 * text, centred. sizeHint() word-wraps the same text that paint() draws and keeps the height in
 * the model's per-row measure, recomputing only when the width or the line's hash changes.
 */
#include "lanlocator/views/log_line_delegate.h"

#include <QListView>
#include <QPainter>

#include "lanlocator/views/device_log_model.h"
#include "lanlocator/views/device_log_view.h"

namespace {

// Text insets of a row: the wrap width leaves 8 pixels, the height adds 4.
constexpr int kTextInsetX = 4;
// Vertical text inset: the row height adds twice this to the wrapped text height.
constexpr int kTextInsetY = 2;
// Shown in place of any line too short to carry text after its type code.
const char *const kProgramErrorLine = "--- program error ---";

// Background colour for one type code; the text is drawn black on it.
struct LineColours {
    char code;
    QColor background;
};
const LineColours kLineColours[] = {
    {'D', QColor(200, 252, 252)}, {'E', QColor(255, 213, 213)}, {'I', QColor(221, 238, 255)},
    {'M', QColor(223, 255, 223)}, {'W', QColor(255, 255, 213)},
};

}  // namespace

LogLineDelegate::LogLineDelegate(const CDeviceLogView *view, DeviceLogModel *model, QObject *parent)
    : QStyledItemDelegate(parent), view_(view), model_(model)
{
}

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Falls back to the viewport width before the row has a rect, and never goes below 1.
    const int width =
        std::max(1, option.rect.width() > 0 ? option.rect.width() : view_->list()->viewport()->width());
    DeviceLogModel::Measure &known = model_->measure(index.row());
    // Placeholder rows use hash 0, so switching between placeholder and real lines changes the
    // hash and forces a new measure.
    const size_t hash = model_->placeholder() ? 0 : view_->lineHash(index.row());
    // The cached height is reused only when it was measured at this width for this same line.
    if (known.height > 0 && known.width == width && known.hash == hash)
        return {width, known.height};
    // The tall rectangle (2^20) lets wrapping run without being cut; the width leaves both
    // horizontal insets. At width 300, text wraps at 292 and the height is the wrapped height plus
    // 4.
    const QRect bounds = option.fontMetrics.boundingRect(QRect(0, 0, width - 2 * kTextInsetX, 1 << 20),
                                                         Qt::TextWordWrap, textOf(index.row()));
    known = {hash, width, bounds.height() + 2 * kTextInsetY};
    return {width, known.height};
}

void LogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    const bool placeholder = model_->placeholder();
    const bool focused = option.state & QStyle::State_HasFocus;
    // A row is drawn highlighted only when it is both selected and focused, and never in
    // placeholder mode.
    const bool selected = !placeholder && (option.state & QStyle::State_Selected) && focused;
    const QPalette &palette = option.palette;
    QColor background = palette.color(QPalette::Base);
    QColor foreground = palette.color(QPalette::Text);
    QString text;
    if (placeholder) {
        text = view_->placeholderText();
    } else {
        const QString line = view_->lineOf(index.row());
        // Same text as textOf(), so the painted text matches the measured height.
        text = line.size() > 1 ? line.mid(1) : QString::fromLatin1(kProgramErrorLine);
        for (const LineColours &c : kLineColours) {
            // A line whose code is not in the table keeps the palette's base and text colours.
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
    painter->drawText(
        textRect, Qt::TextWordWrap | (placeholder ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop, text);
    // The dotted focus frame uses the row's text colour and sits one pixel inside the rect.
    if (focused && !placeholder) {
        QPen pen(foreground, 1, Qt::DotLine);
        painter->setPen(pen);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

QString LogLineDelegate::textOf(int row) const
{
    if (model_->placeholder())
        return view_->placeholderText();
    const QString line = view_->lineOf(row);
    return line.size() > 1 ? line.mid(1) : QString::fromLatin1(kProgramErrorLine);
}
