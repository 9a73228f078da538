#pragma once
#include <functional>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/views/properties_dialog.h"

// The properties dialog of one device: the general page over the device's settings block;
// every successful apply hands the block to the applied callback, which leaves in it the
// block as stored (the page shows that one afterwards).
class CDevicePropertiesDialog : public CPropertiesDialog {
public:
    using AppliedCallback = std::function<void(DeviceConfiguration &block)>;

    static constexpr uint32_t kTemplateId = 129;
    static constexpr int kTabControl = 1004;
    static constexpr uint32_t kGeneralTitle = 110;
    static constexpr uint32_t kSmallIcon = 288;

    CDevicePropertiesDialog(DeviceConfiguration *block, AppliedCallback applied);

    // Edits `block` in a modal dialog over `owner`; true when closed with OK.
    static bool run(DeviceConfiguration *block, QWidget *owner, AppliedCallback applied);

    void initialise() override;
    void applied() override;

private:
    DeviceConfiguration *block_;
    AppliedCallback applied_;
};
