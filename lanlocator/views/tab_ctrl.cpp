/*
 * Wraps a dialog template's QTabWidget so that tab switches reach a parent XWnd as WM_NOTIFY
 * messages. attach must succeed first; until then every other method answers as an empty control,
 * with 0 tabs, selection -1 and null areas. current_ holds the last accepted tab so a switch can
 * be refused, and reverting_ keeps the switch-back from being reported as a new change.
 */
#include "lanlocator/views/tab_ctrl.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The page sits inside the display area less one pixel on each side.
constexpr int kPageInset = 1;
}  // namespace

bool CTabCtrl::attach(QWidget *window, XWnd *notifyParent)
{
    auto *tabs = qobject_cast<QTabWidget *>(window);
    if (!tabs || !subclassWindow(window))
        return false;
    tabs_ = tabs;
    notifyParent_ = notifyParent;
    // Seeded from the widget, so the first change is compared against the tab the template already
    // shows.
    current_ = tabs_->currentIndex();
    QObject::connect(tabs_, &QTabWidget::currentChanged, tabs_,
                     [this](int index) { selectionChanged(index); });
    return true;
}

int CTabCtrl::insertItem(const QString &title)
{
    if (!tabs_)
        return -1;
    auto *area = new QWidget;
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(kPageInset, kPageInset, kPageInset, kPageInset);
    const int index = tabs_->addTab(area, title);
    // Resynced because the widget may move the selection while adding, for example to 0 for the
    // first tab.
    current_ = tabs_->currentIndex();
    return index;
}

int CTabCtrl::count() const
{
    return tabs_ ? tabs_->count() : 0;
}
int CTabCtrl::curSel() const
{
    return tabs_ ? tabs_->currentIndex() : -1;
}
QWidget *CTabCtrl::displayArea(int index) const
{
    return tabs_ ? tabs_->widget(index) : nullptr;
}

void CTabCtrl::selectionChanged(int index)
{
    // Also drops the echo of a refused switch, which arrives with the index already held in
    // current_.
    if (reverting_ || !notifyParent_ || index == current_)
        return;
    XNotifyHeader header{tabs_, static_cast<uintptr_t>(id()), TCN_SELCHANGING};
    // The tab widget has already switched: a refusal switches it back.
    if (current_ >= 0 &&
        notifyParent_->sendMessage(WM_NOTIFY, header.idFrom, reinterpret_cast<intptr_t>(&header))) {
        reverting_ = true;
        tabs_->setCurrentIndex(current_);
        reverting_ = false;
        return;
    }
    current_ = index;
    header.code = TCN_SELCHANGE;
    notifyParent_->sendMessage(WM_NOTIFY, header.idFrom, reinterpret_cast<intptr_t>(&header));
}
