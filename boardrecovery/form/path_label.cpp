#include "boardrecovery/form/path_label.h"

#include <QEvent>
#include <QFontMetrics>

#include "boardrecovery/form/path_shortening.h"

PathLabel::PathLabel(const QString &emptyText, QWidget *parent) : QLabel(parent), emptyText_(emptyText)
{
    // The text follows the label's width, never the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    refresh();
}

void PathLabel::setPath(const QString &path)
{
    path_ = path;
    setToolTip(path);
    refresh();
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
