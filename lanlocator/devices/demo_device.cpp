/*
 * Supplies the demo device's timings and reports as plain values, and the manager applies them. On
 * each state change the manager asks enterState how long timer 0 should run, and on each firing it
 * asks nextState where to go. This gives a cycle of not answering, connecting, online and not
 * answering again. Restart and shutdown states end once the command deadline passes.
 */
#include "lanlocator/devices/demo_device.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "platform/tick_count.h"
#include "qscrt/inet_addr.h"

#include <algorithm>

using namespace device_manager_detail;

namespace {

constexpr uint32_t kModeRecovery = 1;
constexpr uint32_t kModeUpdate = 3;
constexpr uint32_t kModeNormal = 4;
constexpr uint32_t kAcceptanceSize = 12;

bool deadlinePassed(uint32_t deadline)
{
    // The signed difference keeps the test right across tick wrap-around. With deadline 0xFFFFFF00
    // and tick 0x00000010 the difference is 0x110, which is positive, so the deadline has passed.
    return int32_t(platform::tickCount() - deadline) >= 0;
}

}  // namespace

CDemoDevice::Acceptance CDemoDevice::commandAccepted()
{
    return {{kAcceptanceSize, 0, kCommandMs}};
}

uint32_t CDemoDevice::enterState(CDeviceRecord &record, int state)
{
    switch (state) {
    case kStateConnecting:
        // Connecting starts no timer. It only stores the moment after which nextState moves the
        // device online.
        record.demoDeadline = platform::tickCount() + kConnectMs;
        return 0;
    case kStateNotAnswering:
        // The configured timeout is capped at kMaxTimeoutSeconds before it is turned into ticks.
        return std::min(record.config.timeout, kMaxTimeoutSeconds) * kTicksPerSecond;
    case kStateOnline:
        return kOnlineSeconds * kTicksPerSecond;
    default:
        return 0;
    }
}

int CDemoDevice::nextState(const CDeviceRecord &record)
{
    switch (record.state) {
    case kStateConnecting:
        return deadlinePassed(record.demoDeadline) ? kStateOnline : -1;
    case kStateRestarting:
    case kStateShuttingDown:
        // A restart or shutdown leaves the demo silent once its command deadline has passed,
        // whatever the command was.
        return deadlinePassed(record.commandDeadline) ? kStateNotAnswering : -1;
    case kStateNotAnswering:
        return kStateConnecting;
    case kStateOnline:
        return kStateNotAnswering;
    default:
        return -1;
    }
}

zncph::ParameterBlock CDemoDevice::report(const char *command)
{
    using namespace zncph;
    ParameterBlock block{};
    block.changedMask = block.presentMask = kBitDeviceMode | kBitReportedAddress | kBitBootLoaderVersion |
                                            kBitFirmwareVersion | kBitApplicationVersion |
                                            kBitConfigurationVersion | kBitHardwareRevision |
                                            kBitProtocolVersion | kBitResponseAddress;
    block.deviceMode = kModeNormal;
    // The command is compared by address, not by text, so only the manager's own command constants
    // select the recovery or update mode.
    if (command == CDeviceManager::kRebootInRecoverMode)
        block.deviceMode = kModeRecovery;
    else if (command == CDeviceManager::kRebootInUpdateMode)
        block.deviceMode = kModeUpdate;
    block.reportedAddress = inetaddr("192.168.10.1");
    block.responseAddress = inetaddr("192.168.10.100");
    const uint32_t bootLoader[] = {1, 2, 0x10, 0x0815};
    const uint32_t firmware[] = {1, 0, 0x03, 0x0042};
    const uint32_t application[] = {2, 1, 0x00, 0x1001};
    const uint32_t configuration[] = {0, 9, 0x21, 0x0007};
    const uint32_t hardware[] = {3, 14, 15, 92};
    std::copy(std::begin(bootLoader), std::end(bootLoader), block.bootLoaderVersion);
    std::copy(std::begin(firmware), std::end(firmware), block.firmwareVersion);
    std::copy(std::begin(application), std::end(application), block.applicationVersion);
    std::copy(std::begin(configuration), std::end(configuration), block.configurationVersion);
    std::copy(std::begin(hardware), std::end(hardware), block.hardwareRevision);
    block.protocolVersion[0] = 2;
    block.protocolVersion[1] = 1;
    return block;
}
