// The demo device, which the manager plays itself.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
#include "platform/tick_count.h"

#include <algorithm>
#include <cstring>

using namespace device_manager_detail;

namespace {

constexpr uint32_t kDemoConnectMs = 5000;
constexpr uint32_t kDemoOnlineTicks = 30 * kTicksPerSecond;
constexpr uint32_t kDemoCommandMs = 10000;
constexpr uint32_t kDemoModeRecovery = 1;
constexpr uint32_t kDemoModeUpdate = 3;
constexpr uint32_t kDemoModeNormal = 4;

bool deadlinePassed(uint32_t deadline)
{
    // The signed difference keeps the test correct across tick-count wraparound. For example, with
    // deadline 0xFFFFFF00 and now 0x100, the difference is 0x200, which is non-negative, so the
    // deadline has passed.
    return int32_t(platform::tickCount() - deadline) >= 0;
}

}  // namespace

// The demo device takes every command at once and carries it out in kDemoCommandMs.
void CDeviceManager::acceptDemoCommand(CDeviceRecord *record)
{
    // The words use the layout controlAccepted() reads: result 0 in word 1 and the deadline in
    // milliseconds in word 2.
    const uint32_t accepted[] = {12, 0, kDemoCommandMs};
    controlAccepted(record, accepted);
}

// It answers kDemoConnectMs after it starts connecting, stays online for kDemoOnlineTicks,
// then stops answering for its configured time-out, and so on round.
void CDeviceManager::enterDemoState(CDeviceRecord *record, int state)
{
    switch (state) {
    case kStateConnecting:
        record->demoDeadline = platform::tickCount() + kDemoConnectMs;
        break;
    case kStateNotAnswering:
        // The configured time-out is capped at kMaxTimeoutSeconds before it is turned into ticks.
        startTimer0(record, std::min(record->config.timeout, kMaxTimeoutSeconds) * kTicksPerSecond);
        break;
    case kStateOnline:
        startTimer0(record, kDemoOnlineTicks);
        break;
    default:
        break;
    }
}

// Returns -1 when no change is due. Connecting waits on demoDeadline, and restarting or shutting
// down wait on the commandDeadline that controlAccepted() set. Not answering and online always
// move on to the next state.
int CDeviceManager::demoNextState(const CDeviceRecord *record)
{
    switch (record->state) {
    case kStateConnecting:
        return deadlinePassed(record->demoDeadline) ? kStateOnline : -1;
    case kStateRestarting:
    case kStateShuttingDown:
        return deadlinePassed(record->commandDeadline) ? kStateNotAnswering : -1;
    case kStateNotAnswering:
        return kStateConnecting;
    case kStateOnline:
        return kStateNotAnswering;
    default:
        return -1;
    }
}

// Online again: it reports its parameters and the command that restarted it is done.
void CDeviceManager::demoOnline(CDeviceRecord *record)
{
    demoReport(record);
    controlResult(record, 0);
}

void CDeviceManager::demoReport(CDeviceRecord *record)
{
    const char *command;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        command = record->pendingCommand;
    }
    uint32_t mode = kDemoModeNormal;
    // The mode is chosen by comparing pointers with the command literals, so only a pending
    // command set by sendCommand() selects recovery or update. Any other value gives normal mode.
    if (command == kRebootInRecoverMode)
        mode = kDemoModeRecovery;
    else if (command == kRebootInUpdateMode)
        mode = kDemoModeUpdate;
    uint32_t block[kBlockWords] = {};
    // The changed and present masks are identical, so storeReport() takes and logs every value in
    // this report.
    const uint32_t present =
        kBitMode | kBitTag7 | kBitTag2 | kBitTag3 | kBitTag4 | kBitTag5 | kBitTag6 | kBitKind | kBitResponse;
    block[kWordChanged] = present;
    block[kWordPresent] = present;
    block[kWordMode] = mode;
    block[kWordTag7] = inetaddr("192.168.10.1");
    block[kWordResponse] = inetaddr("192.168.10.100");
    const uint32_t versions[4][4] = {
        {1, 2, 0x10, 0x0815}, {1, 0, 0x03, 0x0042}, {2, 1, 0x00, 0x1001}, {0, 9, 0x21, 0x0007}};
    // The four versions are copied as sixteen consecutive words starting at kWordVersions.
    std::memcpy(block + kWordVersions, versions, sizeof versions);
    const uint32_t tag6[4] = {3, 14, 15, 92};
    std::memcpy(block + kWordTag6, tag6, sizeof tag6);
    block[kWordKindHigh] = 2;
    block[kWordKindLow] = 1;
    storeReport(record, block);
}
