/*
 * Wraps a QToolBar whose button images are cut as equal squares from three strips, for the normal,
 * hot and disabled looks. A click goes as WM_COMMAND with BN_CLICKED to the nearest ancestor
 * window object. Each button's tooltip is answered by an event filter that calls tooltipText,
 * which loads the string mapped to the command from the toolbar's module. Buttons are found again
 * by the command id stored as action data.
 */
#include "lanlocator/framework/x_tool_bar.h"

#include <QAction>
#include <QHelpEvent>
#include <QMainWindow>
#include <QToolBar>
#include <QToolTip>

#include "lanlocator/framework/x_resources.h"

namespace {

std::vector<QPixmap> cut(const QPixmap &strip, int size)
{
    std::vector<QPixmap> images;
    if (size <= 0)
        return images;
    // Only the top row is used, and a leftover narrower than size is dropped. For example, a
    // 100-pixel strip cut at 16 gives 6 images and ignores the last 4 columns.
    for (int x = 0; x + size <= strip.width(); x += size)
        images.push_back(strip.copy(x, 0, size, size));
    return images;
}

// Answers a button's tooltip request from the toolbar's map.
class TooltipRequest : public QObject {
public:
    TooltipRequest(XToolBar *bar, int command, QObject *parent)
        : QObject(parent), bar_(bar), command_(command)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        const QString text = bar_->tooltipText(command_);
        if (text.isEmpty()) {
            // With no mapped text any shown tooltip is hidden. The event is consumed either way,
            // so the default tooltip never appears.
            QToolTip::hideText();
        } else {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text,
                               qobject_cast<QWidget *>(watched));
        }
        return true;
    }

private:
    XToolBar *bar_;
    int command_;
};

}  // namespace

QWidget *XToolBar::createHandle(QWidget *parent, const QRect &)
{
    auto *bar = new QToolBar(parent);
    bar->setMovable(false);
    bar->setFloatable(false);
    // In a frame the toolbar takes the frame's toolbar area.
    for (QWidget *w = parent; w; w = w->parentWidget()) {
        if (auto *frame = qobject_cast<QMainWindow *>(w)) {
            frame->addToolBar(Qt::TopToolBarArea, bar);
            break;
        }
    }
    return bar;
}

QToolBar *XToolBar::toolBar() const
{
    return qobject_cast<QToolBar *>(handle());
}

bool XToolBar::setImageLists(const QPixmap &normal, const QPixmap &hot, const QPixmap &disabled,
                             int imageSize)
{
    normal_ = cut(normal, imageSize);
    hot_ = cut(hot, imageSize);
    disabled_ = cut(disabled, imageSize);
    if (QToolBar *bar = toolBar())
        bar->setIconSize(QSize(imageSize, imageSize));
    // Success depends only on the normal strip; empty hot or disabled strips just leave those
    // looks out.
    return !normal_.empty();
}

QIcon XToolBar::icon(int image) const
{
    QIcon icon;
    const auto at = static_cast<size_t>(image);
    // A negative index gives an empty icon. An index past the end of a strip only lacks that
    // strip's look.
    if (image < 0)
        return icon;
    if (at < normal_.size())
        icon.addPixmap(normal_[at], QIcon::Normal);
    if (at < hot_.size())
        icon.addPixmap(hot_[at], QIcon::Active);
    if (at < disabled_.size())
        icon.addPixmap(disabled_[at], QIcon::Disabled);
    return icon;
}

void XToolBar::addButtons(const std::vector<XToolButton> &buttons)
{
    QToolBar *bar = toolBar();
    if (!bar)
        return;
    for (const XToolButton &b : buttons) {
        if (b.style & XToolButton::kSeparator) {
            bar->addSeparator();
            continue;
        }
        QAction *action = bar->addAction(icon(b.image), QString());
        action->setData(b.command);
        // A button is enabled only when its state has the kEnabled bit.
        action->setEnabled(b.state & XToolButton::kEnabled);
        const int command = b.command;
        QObject::connect(action, &QAction::triggered, bar, [this, command] {
            // The window object is looked up at click time, so the click goes to whichever one is
            // above the bar then; with none, the click is dropped.
            for (QWidget *w = handle()->parentWidget(); w; w = w->parentWidget()) {
                if (XWnd *parent = fromHandle(w)) {
                    parent->sendMessage(WM_COMMAND, makeCommandParam(command, BN_CLICKED), 0);
                    return;
                }
            }
        });
        if (QWidget *widget = bar->widgetForAction(action))
            widget->installEventFilter(new TooltipRequest(this, command, widget));
    }
}

QString XToolBar::tooltipText(int command) const
{
    auto it = tooltips_.find(command);
    // A command with no entry in the map gives an empty text, which hides the tooltip.
    return it == tooltips_.end() ? QString() : xres::loadString(it->second, module_);
}

QAction *XToolBar::button(int command) const
{
    if (QToolBar *bar = toolBar())
        for (QAction *action : bar->actions())
            if (!action->isSeparator() && action->data().toInt() == command)
                return action;
    return nullptr;
}

void XToolBar::enableButton(int command, bool enable)
{
    if (QAction *action = button(command))
        action->setEnabled(enable);
}
