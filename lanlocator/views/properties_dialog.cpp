/*
 * Runs a tabbed properties dialog in which only the selected tab's page exists. initialise
 * attaches the tab control, adds one tab per descriptor and builds the page for the current
 * selection through that descriptor's factory. Changing tabs first asks the page to leave, which
 * applies it, and vetoes the change when that fails; then the old page is destroyed and the new
 * one created. Apply and OK both go through apply(), which runs the page's apply, then the
 * applied() hook, and reloads the page.
 */
#include "lanlocator/views/properties_dialog.h"

#include <QDialog>
#include <QLayout>
#include <QWidget>

#include "lanlocator/framework/x_resources.h"
#include "lanlocator/views/property_sheet.h"
#include "lanlocator/views/tab_ctrl.h"

CPropertiesDialog::CPropertiesDialog(uint32_t templateId, int tabControlId,
                                     std::vector<PropertyPageDescriptor> pages)
    : XDlg(templateId), tabControlId_(tabControlId), pages_(std::move(pages))
{
}

CPropertiesDialog::~CPropertiesDialog()
{
    destroyPage();
}

void CPropertiesDialog::enableApply(bool enable)
{
    if (QWidget *button = item(kApplyButton))
        button->setEnabled(enable);
}

void CPropertiesDialog::enableOk(bool enable)
{
    if (QWidget *button = item(kOkButton))
        button->setEnabled(enable);
}

int CPropertiesDialog::onInitDialog()
{
    initialise();
    return 1;
}

void CPropertiesDialog::initialise()
{
    auto tabs = std::make_unique<CTabCtrl>();
    // If the tab control cannot be attached, the dialog has no tabs and no page, so OK just closes
    // it with 0.
    if (!tabs->attach(item(tabControlId_), this))
        return;
    tabs_ = std::move(tabs);
    for (const PropertyPageDescriptor &page : pages_) {
        // One failed insert stops initialisation before any page is built, so the dialog is left
        // without a page.
        if (tabs_->insertItem(xres::loadString(page.titleId, module())) < 0)
            return;
    }
    createSelectedPage();
    centerWindow(dialog() ? dialog()->parentWidget() : nullptr);
    enableApply(false);
}

void CPropertiesDialog::destroyPage()
{
    if (!page_)
        return;
    page_->destroyWindow();
    page_.reset();
}

void CPropertiesDialog::createSelectedPage()
{
    destroyPage();
    const int index = tabs_ ? tabs_->curSel() : -1;
    // A selection outside the descriptor list, or a descriptor without a factory, leaves the tab
    // empty.
    if (index < 0 || index >= static_cast<int>(pages_.size()) || !pages_[index].create)
        return;
    QWidget *area = tabs_->displayArea(index);
    std::unique_ptr<CPropertySheet> page = pages_[index].create(this, pages_[index].user);
    if (!page || !area)
        return;
    // The page exists for its initialisation, which may already report to the dialog.
    page_ = std::move(page);
    if (!page_->createIn(area)) {
        // If the window cannot be created, the page is dropped and the tab stays empty.
        page_.reset();
        return;
    }
    area->layout()->addWidget(page_->handle());
}

void CPropertiesDialog::applied()
{
}

bool CPropertiesDialog::apply()
{
    const bool ok = page_ && page_->apply();
    if (ok) {
        applied();
        page_->beginLoad();
        page_->setInitialFocus();
    }
    // After a failure Apply stays enabled so the user can try again; after a success it is
    // disabled until the page reports a new change.
    enableApply(!ok);
    return ok;
}

void CPropertiesDialog::onOK()
{
    if (!page_) {
        endDialog(0);  // nothing could be edited, so nothing is applied
        return;
    }
    if (!page_->leave())
        return;
    apply();
    endDialog(1);
}

intptr_t CPropertiesDialog::onCommand(QWidget *control, int code, int id)
{
    if (id == kApplyButton && code == BN_CLICKED) {
        apply();
        return 0;
    }
    return XDlg::onCommand(control, code, id);
}

intptr_t CPropertiesDialog::onNotify(XNotifyHeader *header)
{
    if (header && tabs_ && static_cast<int>(header->idFrom) == tabControlId_) {
        if (header->code == CTabCtrl::TCN_SELCHANGING)
            return page_ && !page_->leave() ? 1 : 0;
        if (header->code == CTabCtrl::TCN_SELCHANGE)
            createSelectedPage();
        return 0;
    }
    return XDlg::onNotify(header);
}

void CPropertiesDialog::onDestroy()
{
    destroyPage();
    XDlg::onDestroy();
}
