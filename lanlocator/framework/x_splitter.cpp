/*
 * Drags a splitter bar. An event filter on the bar widget turns a left press, moves, the release
 * and Escape into begin, move and end. begin grabs the mouse and shows a rubber band at the bar's
 * place. Each move proposes a position along one axis and asks the nearest parent window object
 * with a tracking notification, and the band moves only if the position is accepted. end removes
 * the band and, unless the drag was cancelled or nothing moved, moves the bar and sends the final
 * notification.
 */
#include "lanlocator/framework/x_splitter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

// Feeds the bar's mouse and Escape key to the drag.
class SplitterMouse : public QObject {
public:
    SplitterMouse(XSplitter *splitter, QObject *parent) : QObject(parent), splitter_(splitter) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Other buttons pass through and never start a drag.
            if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
                return false;
            splitter_->begin(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        case QEvent::MouseMove:
            // Hover moves without a drag go on to the bar.
            if (!splitter_->dragging())
                return false;
            splitter_->move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        case QEvent::MouseButtonRelease:
            if (!splitter_->dragging())
                return false;
            splitter_->end(false);
            return true;
        case QEvent::KeyPress:
            if (splitter_->dragging() && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                splitter_->end(true);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    XSplitter *splitter_;
};

QWidget *XSplitter::createHandle(QWidget *parent, const QRect &rect)
{
    auto *bar = new QWidget(parent);
    if (rect.isValid())
        bar->setGeometry(rect);
    bar->setCursor(orientation_ == kVertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    // Click focus gives the bar keyboard focus on the press, so it receives Escape during the
    // drag.
    bar->setFocusPolicy(Qt::ClickFocus);
    bar->installEventFilter(new SplitterMouse(this, bar));
    return bar;
}

QPoint XSplitter::proposed(const QPoint &global) const
{
    const QPoint delta = global - start_;
    // Only one axis follows the mouse. For example, a vertical bar at (200,0) pressed at global
    // (500,300) with the mouse now at (530,340) proposes (230,0).
    return orientation_ == kVertical ? QPoint(origin_.x() + delta.x(), origin_.y())
                                     : QPoint(origin_.x(), origin_.y() + delta.y());
}

void XSplitter::begin(const QPoint &global)
{
    QWidget *bar = handle();
    if (!bar || !bar->parentWidget())
        return;
    // The grab keeps moves and the release arriving even after the pointer leaves the thin bar.
    bar->grabMouse();
    dragging_ = true;
    start_ = global;
    origin_ = bar->pos();
    track_ = origin_;
    band_ = new QRubberBand(QRubberBand::Rectangle, bar->parentWidget());
    band_->setGeometry(QRect(track_, bar->size()));
    band_->show();
}

intptr_t XSplitter::notifyParent(int code, const QPoint &at)
{
    QWidget *bar = handle();
    XWnd *parent = nullptr;
    // The parent window object may be several widgets up, and plain widgets in between are
    // skipped.
    for (QWidget *w = bar->parentWidget(); w && !parent; w = w->parentWidget())
        parent = fromHandle(w);
    if (!parent)
        return 0;
    XSplitterNotify record;
    record.header = {bar, static_cast<uintptr_t>(id()), code};
    record.orientation = orientation_;
    record.x = at.x();
    record.y = at.y();
    // The record lives on the stack and is valid only during this synchronous send.
    return parent->sendMessage(WM_NOTIFY, static_cast<uintptr_t>(id()), reinterpret_cast<intptr_t>(&record));
}

void XSplitter::move(const QPoint &global)
{
    const QPoint at = proposed(global);
    // An unchanged proposal sends no notification.
    if (at == track_)
        return;
    // The parent refuses with a non-zero answer; the rectangle then stays where it was.
    if (notifyParent(kTracking, at) != 0)
        return;
    track_ = at;
    if (band_)
        band_->move(track_);
}

void XSplitter::end(bool cancel)
{
    QWidget *bar = handle();
    dragging_ = false;
    if (bar)
        bar->releaseMouse();
    // The band is deleted on every end, so a cancelled drag leaves nothing drawn.
    delete band_;
    band_ = nullptr;
    // A release at the bar's current position sends no kMoved notification.
    if (cancel || !bar || track_ == bar->pos())
        return;
    bar->move(track_);
    notifyParent(kMoved, track_);
}
