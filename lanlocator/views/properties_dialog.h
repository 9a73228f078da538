#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lanlocator/framework/x_dlg.h"

class CPropertySheet;
class CTabCtrl;
class CPropertiesDialog;

// One tab of a properties dialog: how to make its page, the string id of its title and
// the value handed to the creator.
struct PropertyPageDescriptor {
    std::function<std::unique_ptr<CPropertySheet>(CPropertiesDialog *dialog, uintptr_t user)> create;
    uint32_t titleId = 0;
    uintptr_t user = 0;
};

// A modal dialog with a tab control, OK, Cancel and Apply; the page of the selected tab
// lives while that tab is selected.
class CPropertiesDialog : public XDlg {
public:
    static constexpr int kApplyButton = 1005;
    static constexpr int kOkButton = 1;

    CPropertiesDialog(uint32_t templateId, int tabControlId, std::vector<PropertyPageDescriptor> pages);
    ~CPropertiesDialog() override;

    CPropertySheet *currentPage() const { return page_.get(); }
    void enableApply(bool enable);
    // OK stays disabled while the page holds input that cannot be taken.
    void enableOk(bool enable);

    // Virtual operations, in slot order.
    virtual void initialise();
    // After a successful apply.
    virtual void applied();
    virtual bool apply();

protected:
    int onInitDialog() override;
    void onOK() override;
    intptr_t onCommand(QWidget *control, int code, int id) override;
    intptr_t onNotify(XNotifyHeader *header) override;
    void onDestroy() override;

private:
    void createSelectedPage();
    void destroyPage();

    std::unique_ptr<CTabCtrl> tabs_;
    int tabControlId_;
    std::vector<PropertyPageDescriptor> pages_;
    std::unique_ptr<CPropertySheet> page_;
};
