/*
 * A list view is either an icon list (QListWidget in icon mode) or a single-level report
 * (QTreeWidget without root decoration), picked by style_ when the handle is created. Both forms
 * turn selection changes, double clicks, column clicks, key presses and context-menu requests into
 * WM_NOTIFY, sent to the nearest ancestor XWnd with an XListViewNotify record on the stack.
 * Counting and selection work on both forms; the image and item-data methods work on the icon form
 * only and on a report view do nothing or return -1 or 0.
 */
#include "lanlocator/framework/x_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QTreeWidget>

namespace {

// Keys and right clicks of the view's viewport and of the view itself.
class ViewInput : public QObject {
public:
    ViewInput(std::function<void(QEvent *)> sink, QObject *parent) : QObject(parent), sink_(std::move(sink))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ContextMenu)
            sink_(event);
        // Returning false keeps the filter notify-only: the view still handles the key or menu
        // request itself.
        return false;
    }

private:
    std::function<void(QEvent *)> sink_;
};

}  // namespace

QWidget *XListView::createHandle(QWidget *parent, const QRect &rect)
{
    QAbstractItemView *view = nullptr;
    if (style_ == kIcon) {
        auto *list = new QListWidget(parent);
        list->setViewMode(QListView::IconMode);
        list->setResizeMode(QListView::Adjust);
        list->setMovement(QListView::Static);
        list->setWordWrap(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        QObject::connect(list, &QListWidget::currentRowChanged, list,
                         [this](int row) { notifyParent(LVN_ITEMCHANGED, row); });
        QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                         [this, list](QListWidgetItem *item) { notifyParent(NM_DBLCLK, list->row(item)); });
        view = list;
    } else {
        auto *tree = new QTreeWidget(parent);
        tree->setRootIsDecorated(false);
        tree->setUniformRowHeights(true);
        tree->setSelectionBehavior(QAbstractItemView::SelectRows);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        tree->header()->setSectionsClickable(true);
        QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree,
                         [this](int column) { notifyParent(LVN_COLUMNCLICK, -1, column); });
        QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [this, tree](QTreeWidgetItem *item) {
            // Losing the current item reports row -1.
            notifyParent(LVN_ITEMCHANGED, item ? tree->indexOfTopLevelItem(item) : -1);
        });
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this, tree](QTreeWidgetItem *item) {
            notifyParent(NM_DBLCLK, tree->indexOfTopLevelItem(item));
        });
        view = tree;
    }
    if (rect.isValid())
        view->setGeometry(rect);
    auto sink = [this, view](QEvent *event) {
        if (event->type() == QEvent::KeyPress) {
            // A key press reports the current row and the Qt key code.
            notifyParent(LVN_KEYDOWN, selectedItem(), -1, static_cast<QKeyEvent *>(event)->key());
        } else {
            const QPoint at = static_cast<QContextMenuEvent *>(event)->pos();
            // The menu position is in view coordinates; it is mapped into the viewport for
            // indexAt, while the point sent to the parent stays in view coordinates. Empty space
            // reports row -1.
            const QModelIndex index = view->indexAt(view->viewport()->mapFrom(view, at));
            notifyParent(NM_RCLICK, index.isValid() ? index.row() : -1, -1, 0, at);
        }
    };
    // The filter is parented to the view and deleted with it.
    view->installEventFilter(new ViewInput(sink, view));
    return view;
}

QListWidget *XListView::iconView() const
{
    return qobject_cast<QListWidget *>(handle());
}
QTreeWidget *XListView::reportView() const
{
    return qobject_cast<QTreeWidget *>(handle());
}
QAbstractItemView *XListView::view() const
{
    return qobject_cast<QAbstractItemView *>(handle());
}

int XListView::itemCount() const
{
    if (QListWidget *list = iconView())
        return list->count();
    if (QTreeWidget *tree = reportView())
        return tree->topLevelItemCount();
    return 0;
}

int XListView::selectedItem() const
{
    if (QListWidget *list = iconView())
        return list->currentRow();
    if (QTreeWidget *tree = reportView())
        return tree->currentItem() ? tree->indexOfTopLevelItem(tree->currentItem()) : -1;
    return -1;
}

void XListView::selectItem(int item)
{
    if (QListWidget *list = iconView())
        list->setCurrentRow(item);
    else if (QTreeWidget *tree = reportView())
        tree->setCurrentItem(tree->topLevelItem(item));
}

intptr_t XListView::notifyParent(int code, int item, int column, int key, QPoint point)
{
    QWidget *self = handle();
    if (!self)
        return 0;
    // Notifications go to the first ancestor that is an XWnd and return its reply; with no such
    // ancestor, or no handle, the result is 0.
    for (QWidget *w = self->parentWidget(); w; w = w->parentWidget()) {
        if (XWnd *parent = fromHandle(w)) {
            XListViewNotify record;
            record.header = {self, static_cast<uintptr_t>(id()), code};
            record.item = item;
            record.column = column;
            record.key = key;
            record.point = point;
            return parent->sendMessage(WM_NOTIFY, static_cast<uintptr_t>(id()),
                                       reinterpret_cast<intptr_t>(&record));
        }
    }
    return 0;
}

namespace {

// Each icon item keeps the caller's data in one role and its image index in the next.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

}  // namespace

void XListView::setImageList(const QPixmap &strip, int imageSize, std::optional<QColor> transparent)
{
    images_.clear();
    // The strip is cut into square tiles from the left; a partial tile at the end is dropped. A
    // 100-wide strip with size 32 gives three images, and a size of 0 or less gives none.
    for (int x = 0; imageSize > 0 && x + imageSize <= strip.width(); x += imageSize) {
        QPixmap image = strip.copy(x, 0, imageSize, imageSize);
        if (transparent)
            image.setMask(image.createMaskFromColor(*transparent, Qt::MaskInColor));
        images_.emplace_back(image);
    }
    if (QListWidget *list = iconView()) {
        list->setIconSize(QSize(imageSize, imageSize));
        // Each grid cell is two icons wide plus 16 and fits the icon and two text lines plus 8:
        // size 32 with a 15-pixel font gives 80 by 70.
        list->setGridSize(QSize(imageSize * 2 + 16, imageSize + 2 * list->fontMetrics().height() + 8));
    }
}

int XListView::insertItem(int index, const QString &text, int image, uintptr_t data)
{
    QListWidget *list = iconView();
    if (!list)
        return -1;
    // An index past the end, or negative, appends: with four items index 9 becomes 4.
    if (index < 0 || index > list->count())
        index = list->count();
    auto *item = new QListWidgetItem(text);
    // qulonglong holds every uintptr_t value without truncation.
    item->setData(kDataRole, QVariant::fromValue<qulonglong>(data));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    list->insertItem(index, item);
    setItem(index, text, image);
    return index;
}

void XListView::setItem(int index, const QString &text, int image)
{
    QListWidget *list = iconView();
    QListWidgetItem *item = list ? list->item(index) : nullptr;
    if (!item)
        return;
    if (item->text() != text)
        item->setText(text);
    // A new item reads image 0 from its empty role, so the null-icon test is what still gives
    // image 0 its icon.
    if (item->data(kImageRole).toInt() != image || item->icon().isNull()) {
        item->setData(kImageRole, image);
        // An index outside the image list is stored but shows no icon.
        item->setIcon(image >= 0 && static_cast<size_t>(image) < images_.size()
                          ? images_[static_cast<size_t>(image)]
                          : QIcon());
    }
}

int XListView::itemImage(int index) const
{
    QListWidget *list = iconView();
    QListWidgetItem *item = list ? list->item(index) : nullptr;
    return item ? item->data(kImageRole).toInt() : -1;
}

uintptr_t XListView::itemData(int index) const
{
    QListWidget *list = iconView();
    QListWidgetItem *item = list ? list->item(index) : nullptr;
    return item ? static_cast<uintptr_t>(item->data(kDataRole).toULongLong()) : 0;
}

int XListView::findItem(uintptr_t data) const
{
    QListWidget *list = iconView();
    // Linear search; with duplicate data the lowest row is returned.
    for (int i = 0; list && i < list->count(); ++i)
        if (itemData(i) == data)
            return i;
    return -1;
}

void XListView::deleteItem(int index)
{
    // Out-of-range indexes are ignored; the taken item is owned here and deleted.
    if (QListWidget *list = iconView(); list && index >= 0 && index < list->count())
        delete list->takeItem(index);
}
