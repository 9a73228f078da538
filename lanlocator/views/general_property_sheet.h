#pragma once
#include <memory>
#include <string>

class QLabel;

#include "lanlocator/devices/device_record.h"
#include "lanlocator/views/property_sheet.h"

// The one page of the device properties dialog: name, access key, the enabled switch with
// the fixed address, time-out, model and factory number of one device's settings block.
// Edits go to a working copy; save() copies it into the caller's block.
class CGeneralPropertySheet : public CPropertySheet {
public:
    static constexpr uint32_t kTemplateId = 132;

    CGeneralPropertySheet(CPropertiesDialog *dialog, DeviceConfiguration *block);
    // The page creator of the dialog's descriptor table; `user` is the settings block.
    static std::unique_ptr<CPropertySheet> create(CPropertiesDialog *dialog, uintptr_t user);

    const DeviceConfiguration &workingCopy() const { return work_; }
    // Takes the key of the file at `path`, or shows the refusal warning.
    void loadKeyFromFile(const std::string &path);

    void load() override;
    void setInitialFocus() override;
    void controlChanged(int controlId) override;
    bool isModified() const override;
    // The address field holds a dotted IPv4 address or nothing.
    bool validate() override;
    bool save() override;

private:
    void enableAddress(bool enable);
    void chooseKeyFile();
    void fillModels();
    // Takes the address field's text when it is an address; otherwise shows the hint.
    void takeAddress();

    DeviceConfiguration *block_;
    DeviceConfiguration work_;
    bool addressValid_ = true;
    QLabel *addressHint_ = nullptr;  // owned by the page's window
};
