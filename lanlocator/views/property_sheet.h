#pragma once
#include "lanlocator/framework/x_dlg.h"

class CPropertiesDialog;

// One page of a properties dialog: a child dialog that edits a working copy and reports
// changes of its controls, so that the dialog can enable Apply.
class CPropertySheet : public XDlg {
public:
    // How a control's notifications count as changes.
    enum class ControlKind { Other, Button, ListBox, Edit, IpAddress, ComboBox };

    CPropertySheet(uint32_t templateId, CPropertiesDialog *dialog);

    // Creates the page's window inside `area` of the dialog.
    bool createIn(QWidget *area);

    // Virtual operations, in slot order.
    virtual void initialise();
    // Asked before the tab changes and on OK; applies.
    virtual bool leave();
    virtual bool apply();
    // Fills the controls from the working copy.
    virtual void load() = 0;
    virtual void setInitialFocus();
    // Runs load() with change reports suppressed.
    virtual void beginLoad();
    virtual void controlChanged(int controlId) = 0;
    virtual ControlKind classifyControl(const QWidget *control) const;
    virtual bool isModified() const = 0;
    // Whether the controls hold input that can be taken; while they do not, OK and Apply
    // are disabled.
    virtual bool validate();
    virtual bool save() = 0;

protected:
    CPropertiesDialog *propertiesDialog() const { return dialog_; }
    int onInitDialog() override;
    intptr_t onCommand(QWidget *control, int code, int id) override;

private:
    CPropertiesDialog *dialog_;
    bool loading_ = false;
};
