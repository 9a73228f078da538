#pragma once
#include <QColor>
#include <QIcon>
#include <QPoint>
#include <optional>
#include <vector>

#include "lanlocator/framework/x_wnd.h"

class QAbstractItemView;
class QListWidget;
class QTreeWidget;

// WM_NOTIFY record of a list view: the item (or column) concerned, the key or the point.
struct XListViewNotify {
    XNotifyHeader header;
    int item = -1;
    int column = -1;
    int key = 0;
    QPoint point;  // in the view's coordinates
};

// A list view: large icons (QListWidget in icon mode) or a report with columns
// (QTreeWidget). It tells its parent of selection changes, double and right clicks, keys
// and column clicks with WM_NOTIFY; the parent's default processing hands them back to
// this object (reflection), so a subclass handles its own in onNotify().
class XListView : public XWnd {
public:
    enum Style { kIcon, kReport };
    // Notification codes, numbered as the platform's.
    static constexpr int NM_DBLCLK = -3;
    static constexpr int NM_RCLICK = -5;
    static constexpr int LVN_ITEMCHANGED = -101;
    static constexpr int LVN_COLUMNCLICK = -108;
    static constexpr int LVN_KEYDOWN = -155;

    explicit XListView(Style style) : style_(style) {}
    Style style() const { return style_; }
    QListWidget *iconView() const;    // kIcon
    QTreeWidget *reportView() const;  // kReport
    QAbstractItemView *view() const;
    int itemCount() const;
    int selectedItem() const;  // -1 none
    void selectItem(int item);

    // Icon view items: text, image index into the image list and a value of the caller's.
    // The image list is cut from a strip of square images; `transparent` is masked out.
    void setImageList(const QPixmap &strip, int imageSize, std::optional<QColor> transparent = std::nullopt);
    int insertItem(int index, const QString &text, int image, uintptr_t data);  // -1 appends
    void setItem(int index, const QString &text, int image);
    int itemImage(int index) const;
    uintptr_t itemData(int index) const;
    int findItem(uintptr_t data) const;  // -1 none
    void deleteItem(int index);

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;
    // Sends a notification to the nearest window with an object above this one.
    intptr_t notifyParent(int code, int item = -1, int column = -1, int key = 0, QPoint point = {});

private:
    Style style_;
    std::vector<QIcon> images_;
};
