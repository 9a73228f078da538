/*
 * Builds one device's properties dialog with a single general page, which receives the
 * configuration block's address as its parameter; run shows it modally and reports OK as a result
 * of 1, and each apply hands the block to the callback.
 */
#include "lanlocator/views/device_properties_dialog.h"

#include "lanlocator/views/general_property_sheet.h"

CDevicePropertiesDialog::CDevicePropertiesDialog(DeviceConfiguration *block, AppliedCallback applied)
    : CPropertiesDialog(
          kTemplateId, kTabControl,
          {{&CGeneralPropertySheet::create, kGeneralTitle, reinterpret_cast<uintptr_t>(block)}}),
      block_(block), applied_(std::move(applied))
{
}

bool CDevicePropertiesDialog::run(DeviceConfiguration *block, QWidget *owner, AppliedCallback applied)
{
    CDevicePropertiesDialog dialog(block, std::move(applied));
    return dialog.doModal(owner) == 1;
}

void CDevicePropertiesDialog::initialise()
{
    // The icon is set before the base builds its pages.
    setIconFromResource(kSmallIcon);
    CPropertiesDialog::initialise();
}

void CDevicePropertiesDialog::applied()
{
    if (applied_)
        applied_(*block_);
}
