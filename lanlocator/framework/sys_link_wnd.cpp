/*
 * Turns a label into a link. attach restyles the label and installs a click filter, which reads
 * the target from this object and hands it to one shared opener that tests can replace.
 */
#include "lanlocator/framework/sys_link_wnd.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

namespace {

void openWithDesktop(const QString &target)
{
    QDesktopServices::openUrl(QUrl(target));
}

SysLinkWnd::Opener &opener()
{
    // The opener is made on first use and shared by every link, so setOpener also affects links
    // that are already attached.
    static SysLinkWnd::Opener open = openWithDesktop;
    return open;
}

// Opens the link on a left button press over the label.
class LinkClick : public QObject {
public:
    LinkClick(SysLinkWnd *link, QObject *parent) : QObject(parent), link_(link) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            opener()(link_->target());
            // The press is consumed, so the label itself never sees the left press.
            return true;
        }
        return false;
    }

private:
    SysLinkWnd *link_;
};

}  // namespace

void SysLinkWnd::setOpener(Opener open)
{
    opener() = open ? std::move(open) : Opener(openWithDesktop);
}

bool SysLinkWnd::attach(QWidget *label, const QString &target)
{
    // A null label or a failed takeover returns false before anything is changed.
    if (!label || !subclassWindow(label))
        return false;
    target_ = target.left(kMaxTarget);
    label->setCursor(Qt::PointingHandCursor);
    QFont font = label->font();  // the label keeps its own copy; Qt frees it with the label
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setToolTip(target_);
    // The filter is parented to the label and ends with it. It keeps a pointer to this object,
    // which must therefore live as long as the label.
    label->installEventFilter(new LinkClick(this, label));
    return true;
}
