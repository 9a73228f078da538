// The seven exports; everything else in the library stays hidden.
#include "zncp_switches/zncph.h"

#include "zncp_switches/switch_library.h"

using zncph::SwitchLibrary;

// Each export passes straight to the one SwitchLibrary object, which is created on first use.
int ZNCPH_Initialize(const ZncpHostConfig *config, ZncphEventProc event, void *context)
{
    return SwitchLibrary::instance().initialize(config, event, context);
}

int ZNCPH_Shutdown(void)
{
    return SwitchLibrary::instance().shutdown();
}

int ZNCPH_AddDeviceToList(const ZncpDeviceConfig *device, uintptr_t deviceTag)
{
    return SwitchLibrary::instance().addDevice(device, deviceTag);
}

int ZNCPH_RemoveDeviceFromList(uint32_t deviceId)
{
    return SwitchLibrary::instance().removeDevice(deviceId);
}

int ZNCPH_ChangeDeviceParameters(const ZncpDeviceConfig *device)
{
    return SwitchLibrary::instance().changeDevice(device);
}

int ZNCPH_DeviceControl(uint32_t deviceId, int type, const void *parameters, uintptr_t controlTag)
{
    return SwitchLibrary::instance().control(deviceId, type, parameters, controlTag);
}

// The source port and the reserved word go no further; zncp_lib gets only the datagram, its length
// and the source address.
int ZNCPH_UDP_HandleReceivedPacket(const void *datagram, unsigned length, uint32_t sourceAddress,
                                   uint16_t /*sourcePort*/, int /*reserved*/)
{
    return SwitchLibrary::instance().receive(datagram, length, sourceAddress);
}
