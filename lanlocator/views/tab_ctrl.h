#pragma once
#include <QString>

#include "lanlocator/framework/x_wnd.h"

class QTabWidget;

// The tab control of a properties dialog: a template's tab widget taken over by id. Every
// tab carries an empty display area that the dialog fills with the page of the selected
// tab. Selection changes go to the parent as WM_NOTIFY: TCN_SELCHANGING first (a non-zero
// answer keeps the old tab), then TCN_SELCHANGE.
class CTabCtrl : public XWnd {
public:
    static constexpr int TCN_SELCHANGE = -551;
    static constexpr int TCN_SELCHANGING = -552;

    // Takes over `window`, which must be a tab widget; false otherwise.
    bool attach(QWidget *window, XWnd *notifyParent);
    // Appends a tab titled `title`; its index, or -1.
    int insertItem(const QString &title);
    int count() const;
    int curSel() const;
    // Where the page of tab `index` goes, or null.
    QWidget *displayArea(int index) const;

private:
    void selectionChanged(int index);

    QTabWidget *tabs_ = nullptr;
    XWnd *notifyParent_ = nullptr;
    int current_ = -1;
    bool reverting_ = false;
};
