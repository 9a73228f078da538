#pragma once
#include "lanlocator/framework/x_wnd.h"

class QListWidget;

// An owner-drawn list box of variable item height that stores no data of its own: its
// items are drawn and measured through WM_DRAWITEM and WM_MEASUREITEM sent to the parent,
// whose default processing hands them back to this object (onDrawItem, onMeasureItem).
// Selection changes go to the parent as WM_COMMAND LBN_SELCHANGE.
class XListBox : public XWnd {
public:
    static constexpr int LBN_SELCHANGE = 1;
    static constexpr int kDefaultItemHeight = 16;

    QListWidget *listBox() const;
    int count() const;
    // Empty items up to `count` (or fewer); each is measured again.
    void setCount(int count);
    void addItem();
    void deleteItem(int index);
    int currentIndex() const;
    void setCurrentIndex(int index);  // -1 clears the selection
    // Forget the item heights (after a width or text change).

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;

private:
    friend class XListBoxDelegate;
    XWnd *parentObject() const;
};
