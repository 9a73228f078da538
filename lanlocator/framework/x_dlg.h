#pragma once
#include <QString>

#include "lanlocator/framework/x_wnd.h"

class QDialog;

// A dialog from a dialog template of the resource module. Its controls are taken over by
// their ids; buttons, edits and combo boxes send WM_COMMAND to the dialog, and the ids
// IDOK and IDCANCEL end it through onOK() and onCancel().
class XDlg : public XWnd {
public:
    // Edit and combo box notification codes sent with WM_COMMAND.
    static constexpr int EN_CHANGE = 0x0300;
    static constexpr int CBN_SELCHANGE = 1;
    // The label of a template that shows the dialog's icon, and the size it is shown at.
    static constexpr const char *kIconLabel = "label_icon";
    static constexpr int kIconLabelSize = 48;

    explicit XDlg(uint32_t templateId);
    ~XDlg() override;

    // Runs the dialog modally over `owner` (null: no owner); returns what endDialog() was
    // given, -1 when the template cannot be loaded.
    intptr_t doModal(QWidget *owner);
    // Creates the dialog as a modeless child page inside `container` of `parent`.
    bool createPage(XWnd *parent, QWidget *container);
    void endDialog(intptr_t result);
    QDialog *dialog() const;

    // Virtual operations after XWnd's, in slot order.
    virtual void onCancel();     // ends the dialog with 0
    virtual void onOK();         // ends the dialog with 1
    virtual int onInitDialog();  // returns 1

    // Centres the dialog over `owner` (or the screen) and keeps it on the screen.
    void centerWindow(QWidget *owner);
    // Sets the dialog's icon (and shows it in the template's icon label, if any).
    void setIconFromResource(uint32_t iconId);
    QString itemText(int id) const;
    void setItemText(int id, const QString &text);

    intptr_t windowProc(const XMessage &message) override;

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;

private:
    void connectControls();

    uint32_t templateId_;
    QWidget *owner_ = nullptr;
    intptr_t result_ = 0;
    bool modal_ = false;
};
