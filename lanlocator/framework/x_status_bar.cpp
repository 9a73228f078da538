/*
 * Builds a QStatusBar holding a hidden full-width label for simple mode and a row of part widgets,
 * each with an icon label and a text label. setParts rebuilds the parts from right edges. setText
 * and setIcon address parts by index and ignore indexes out of range. showParts shows either the
 * simple label or the parts, according to simple_.
 */
#include "lanlocator/framework/x_status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>

QWidget *XStatusBar::createHandle(QWidget *parent, const QRect &)
{
    auto *bar = new QStatusBar(parent);
    simpleLabel_ = new QLabel(bar);
    bar->addWidget(simpleLabel_, 1);
    simpleLabel_->hide();
    return bar;
}

QStatusBar *XStatusBar::bar() const
{
    return qobject_cast<QStatusBar *>(handle());
}

void XStatusBar::setParts(const std::vector<int> &rightEdges)
{
    QStatusBar *status = bar();
    if (!status)
        return;
    // Deleting each box also deletes its labels, so pointers to earlier parts become invalid.
    for (Part &part : parts_) {
        status->removeWidget(part.box);
        delete part.box;
    }
    parts_.clear();
    int left = 0;
    for (size_t i = 0; i < rightEdges.size(); ++i) {
        Part part;
        part.box = new QWidget(status);
        auto *layout = new QHBoxLayout(part.box);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(4);
        part.icon = new QLabel(part.box);
        part.icon->setFixedSize(kIconSize, kIconSize);
        part.icon->hide();
        part.text = new QLabel(part.box);
        layout->addWidget(part.icon);
        layout->addWidget(part.text, 1);
        const bool last = i + 1 == rightEdges.size();
        if (!last)
            part.box->setFixedWidth(std::max(0, rightEdges[i] - left));
        left = rightEdges[i];
        status->addWidget(part.box, last ? 1 : 0);
        parts_.push_back(part);
    }
    // New parts stay hidden while simple mode is on.
    showParts();
}

void XStatusBar::setText(int part, const QString &text)
{
    if (part >= 0 && part < partCount())
        parts_[part].text->setText(text);
}

QString XStatusBar::text(int part) const
{
    return part >= 0 && part < partCount() ? parts_[part].text->text() : QString();
}

void XStatusBar::setIcon(int part, const QIcon &icon)
{
    if (part < 0 || part >= partCount())
        return;
    parts_[part].hasIcon = !icon.isNull();
    // A null icon gives an empty pixmap and hides the label, so the text moves into its place.
    parts_[part].icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
    parts_[part].icon->setVisible(parts_[part].hasIcon);
}

bool XStatusBar::hasIcon(int part) const
{
    return part >= 0 && part < partCount() && parts_[part].hasIcon;
}

void XStatusBar::setSimple(bool simple)
{
    simple_ = simple;
    showParts();
}

void XStatusBar::setSimpleText(const QString &text)
{
    if (simpleLabel_)
        simpleLabel_->setText(text);
}

QString XStatusBar::simpleText() const
{
    return simpleLabel_ ? simpleLabel_->text() : QString();
}

void XStatusBar::showParts()
{
    if (simpleLabel_)
        simpleLabel_->setVisible(simple_);
    for (Part &part : parts_)
        part.box->setVisible(!simple_);
}

// Ignores the reported size and re-sends WM_SIZE with the bar's own current size, so the size
// handler runs again against the resized parent.
void XStatusBar::onParentResized(int, int, int)
{
    // Fit the parent again, as after a size message of our own.
    if (QWidget *window = handle())
        sendMessage(WM_SIZE, SIZE_RESTORED, makeSizeParam(window->width(), window->height()));
}
