/*
 * The list box holds only empty QListWidget rows; the delegate asks the nearest ancestor XWnd to
 * draw and size each row by sending WM_DRAWITEM and WM_MEASUREITEM with pointers to records on the
 * stack, valid only during the send. Row count and selection are managed here, and current-row
 * changes reach that ancestor as WM_COMMAND LBN_SELCHANGE with the list's handle as lParam.
 * Without an XWnd ancestor rows paint nothing and measure at the default height.
 */
#include "lanlocator/framework/x_list_box.h"

#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

// Draws and measures every item through the framework's owner-draw messages.
class XListBoxDelegate : public QStyledItemDelegate {
public:
    XListBoxDelegate(XListBox *box, QObject *parent) : QStyledItemDelegate(parent), box_(box) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        XWnd *parent = box_->parentObject();
        if (!parent)
            return;
        XDrawItemRecord record;
        record.control = box_->handle();
        record.controlId = box_->id();
        record.itemId = index.row();
        record.selected = option.state & QStyle::State_Selected;
        record.focused = option.state & QStyle::State_HasFocus;
        record.painter = painter;
        record.rect = option.rect;
        // save and restore keep pen, brush or clipping set by the parent's drawing from leaking
        // into the next item.
        painter->save();
        parent->sendMessage(WM_DRAWITEM, static_cast<uintptr_t>(box_->id()),
                            reinterpret_cast<intptr_t>(&record));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        XMeasureItemRecord record;
        record.controlId = box_->id();
        record.itemId = index.row();
        // Each row starts as wide as the viewport and kDefaultItemHeight tall, for example 300 by
        // 16, and keeps that size unless the parent changes the record.
        record.itemWidth = box_->listBox() ? box_->listBox()->viewport()->width() : option.rect.width();
        record.itemHeight = XListBox::kDefaultItemHeight;
        if (XWnd *parent = box_->parentObject())
            parent->sendMessage(WM_MEASUREITEM, static_cast<uintptr_t>(box_->id()),
                                reinterpret_cast<intptr_t>(&record));
        return {record.itemWidth, record.itemHeight};
    }

private:
    XListBox *box_;
};

QWidget *XListBox::createHandle(QWidget *parent, const QRect &rect)
{
    auto *list = new QListWidget(parent);
    if (rect.isValid())
        list->setGeometry(rect);
    list->setItemDelegate(new XListBoxDelegate(this, list));
    // Rows of differing measured heights need non-uniform sizes, and per-pixel scrolling avoids
    // jumps by whole rows of unequal height.
    list->setUniformItemSizes(false);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setResizeMode(QListView::Adjust);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list is the receiver, so the connection ends with the widget.
    QObject::connect(list, &QListWidget::currentRowChanged, list, [this] {
        if (XWnd *parentWnd = parentObject())
            parentWnd->sendMessage(WM_COMMAND, makeCommandParam(id(), LBN_SELCHANGE),
                                   reinterpret_cast<intptr_t>(handle()));
    });
    return list;
}

XWnd *XListBox::parentObject() const
{
    // The search starts at the parent widget and skips plain widgets such as a frame's central
    // widget until it reaches one registered as an XWnd.
    for (QWidget *w = handle() ? handle()->parentWidget() : nullptr; w; w = w->parentWidget())
        if (XWnd *object = fromHandle(w))
            return object;
    return nullptr;
}

QListWidget *XListBox::listBox() const
{
    return qobject_cast<QListWidget *>(handle());
}
int XListBox::count() const
{
    return listBox() ? listBox()->count() : 0;
}

void XListBox::setCount(int n)
{
    QListWidget *list = listBox();
    if (!list)
        return;
    // Rows are removed from the end, so surviving rows keep their indexes: setCount(3) on five
    // rows deletes rows 4 and 3. takeItem hands over ownership, hence the delete.
    while (list->count() > n)
        delete list->takeItem(list->count() - 1);
    while (list->count() < n)
        list->addItem(QString());
}

void XListBox::addItem()
{
    if (QListWidget *list = listBox())
        list->addItem(QString());
}

void XListBox::deleteItem(int index)
{
    // Out-of-range indexes are ignored.
    if (QListWidget *list = listBox(); list && index >= 0 && index < list->count())
        delete list->takeItem(index);
}

int XListBox::currentIndex() const
{
    return listBox() ? listBox()->currentRow() : -1;
}

void XListBox::setCurrentIndex(int index)
{
    QListWidget *list = listBox();
    if (!list)
        return;
    // A negative index clears both the current row and the selection; otherwise the new row is
    // also scrolled into view.
    if (index < 0) {
        list->setCurrentRow(-1);
        list->clearSelection();
    } else {
        list->setCurrentRow(index);
        list->scrollToItem(list->item(index));
    }
}
