/*
 * Keeps the label's text a shortened form of the stored path that fits its current content width,
 * and redoes it whenever the path, size or font changes. The size hints report the full path
 * width, so layouts offer it room but may still shrink it.
 */
#include "boardrecovery/form/path_label.h"

#include <QEvent>
#include <QFontMetrics>

#include "boardrecovery/form/path_shortening.h"

PathLabel::PathLabel(const QString &emptyText, QWidget *parent) : QLabel(parent), emptyText_(emptyText)
{
    // The text follows the label's width, never the other way round: the hints come from
    // the whole path, not from the shortened text shown.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Plain text, so a path with markup characters is shown as it stands and not parsed as rich
    // text.
    setTextFormat(Qt::PlainText);
    refresh();
}

void PathLabel::setPath(const QString &path)
{
    path_ = path;
    setToolTip(path);
    // The size hint depends on the path, so the layout has to ask for it again.
    updateGeometry();
    refresh();
}

QSize PathLabel::sizeHint() const
{
    const QString whole = path_.isEmpty() ? emptyText_ : path_;
    const QMargins margins = contentsMargins();
    return {QFontMetrics(font()).horizontalAdvance(whole) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize PathLabel::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the label below the full path, and refresh then shortens
    // the text to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void PathLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refresh();
}

void PathLabel::refresh()
{
    if (path_.isEmpty())
        setText(emptyText_);
    else
        setText(shortenPath(path_, QFontMetrics(font()), contentsRect().width()));
}
