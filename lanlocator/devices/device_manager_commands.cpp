// Device commands: sending them, and the acceptance and result the device reports.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/demo_device.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/zncp_api.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"

#include <cstring>

using namespace device_manager_detail;

namespace {

// Restart command codes: the mode the device is to come back in.
constexpr uint32_t kRecoveryModeCode = 1;
constexpr uint32_t kUpdateModeCode = 3;
constexpr uint32_t kNormalModeCode = 4;

}  // namespace

// The four commands differ only in literal, type, code and flag. The literal's pointer is later
// compared to find the command still pending.
bool CDeviceManager::rebootInRecoverMode(CDeviceRecord *record)
{
    return sendCommand(record, kRebootInRecoverMode, kCommandRestart, kRecoveryModeCode, 0);
}

bool CDeviceManager::rebootInUpdateMode(CDeviceRecord *record, bool flag)
{
    return sendCommand(record, kRebootInUpdateMode, kCommandRestart, kUpdateModeCode, flag);
}

bool CDeviceManager::rebootInNormalMode(CDeviceRecord *record, bool flag)
{
    return sendCommand(record, kRebootInNormalMode, kCommandRestart, kNormalModeCode, flag);
}

bool CDeviceManager::shutdown(CDeviceRecord *record)
{
    return sendCommand(record, kShutdown, kCommandShutdown, 0, 0);
}

bool CDeviceManager::sendCommand(CDeviceRecord *record, const char *literal, CommandType type, uint32_t code,
                                 uint32_t flag)
{
    // This check runs on the calling thread. executeCommand() checks again on the completion
    // thread, because the record may be deleted in between.
    if (!list_.contains(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // A device below online, or one with a command already pending, fails with
        // kErrorInvalidState. Marking the command pending under the lock makes a second,
        // concurrent call fail here.
        if (record->state < kStateOnline || record->pendingCommand) {
            platform::setLastError(kErrorInvalidState);
            return false;
        }
        record->pendingCommand = literal;
        record->commandDeadline = 0;
        record->commandDeadlineKnown = false;
        record->commandResult = 0;
    }
    // The type goes in bits 0–7, the code in bits 8–15 and the flag in bit 16. For example, update
    // mode with its flag set packs to 0 | 3<<8 | 1<<16 = 0x10300.
    const uintptr_t packed = uintptr_t(type) | (uintptr_t(code) << 8) | (uintptr_t(flag ? 1 : 0) << 16);
    // The recovery restart ignores its flag; for the others the log keeps what was chosen. Written
    // before the send, so that it comes ahead of the device's answer.
    if (type == kCommandRestart && code != kRecoveryModeCode)
        record->eventLog.addMessage(flag ? ids::kLogCommandFlagSet : ids::kLogCommandFlagClear, literal);
    // The caller blocks until the completion thread has served the request. A result of 0 means
    // the command went out.
    const intptr_t error = requests_.request(kRequestCommand, reinterpret_cast<uintptr_t>(record), packed);
    if (error == 0)
        return true;
    record->eventLog.addError(ids::kLogCommandNotSent, int(error), literal);
    {
        // The switch library may already have ended the command with a control result of
        // its own (a device without a session): that end was counted.
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // The pending command is cleared and counted only if it is still this literal. If a
        // control result already ended it, it was counted there, and counting again would count it
        // twice.
        if (record->pendingCommand == literal) {
            record->pendingCommand = nullptr;
            record->statistics.countCommandEnd(literal, int(error));
        }
    }
    // The request's error code becomes the caller's last error.
    platform::setLastError(uint32_t(error));
    return false;
}

intptr_t CDeviceManager::executeCommand(CDeviceRecord *record, uintptr_t packed)
{
    if (!list_.contains(record))
        return kErrorUnknownRecord;
    // These masks undo the packing in sendCommand().
    const auto type = CommandType(packed & 0xFF);
    const uint32_t code = (packed >> 8) & 0xFF;
    const uint32_t flag = (packed >> 16) & 1;
    if (type != kCommandRestart && type != kCommandShutdown)
        return kErrorUnknownCommand;
    const DeviceConfiguration config = record->configuration();
    // The demo device bypasses the library: controlAccepted() runs at once with the demo's
    // acceptance words.
    if (config.isDemo()) {
        controlAccepted(record, CDemoDevice::commandAccepted().words);
        return 0;
    }
    if (!api_)
        return kErrorNoLibrary;
    uint32_t id;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // registeredId is read under the record's lock, the same lock sendCommand() and the event
        // handlers take.
        id = record->registeredId;
    }
    const auto tag = reinterpret_cast<uintptr_t>(record);
    // A restart passes the mode code and flag to control 1, and a shutdown uses control 2. Any
    // non-zero library result maps to the matching not-sent error.
    if (type == kCommandRestart) {
        const uint32_t parameters[] = {12, code, flag};
        return api_->ZNCPH_DeviceControl(id, 1, parameters, tag) == 0 ? 0 : kErrorRestartNotSent;
    }
    const uint32_t parameters[] = {4};
    return api_->ZNCPH_DeviceControl(id, 2, parameters, tag) == 0 ? 0 : kErrorShutdownNotSent;
}

void CDeviceManager::controlAccepted(CDeviceRecord *record, const uint32_t *payload)
{
    const char *literal;
    // Word 1 holds the result and word 2 the deadline in milliseconds. For example, a deadline of
    // 10000 ms is logged as 10 seconds.
    const uint32_t deadlineMs = payload[2];
    const int result = int(payload[1]);
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        literal = record->pendingCommand;
        // An acceptance with no command pending, such as one arriving after the command has ended,
        // is ignored.
        if (!literal)
            return;
        record->commandDeadline = platform::tickCount() + deadlineMs;
        record->commandDeadlineKnown = true;
        record->commandResult = result;
    }
    if (result == 0)
        record->eventLog.addMessage(ids::kLogCommandAccepted, literal, deadlineMs / 1000);
    else
        record->eventLog.addMessage(ids::kLogCommandFailed, literal, result);
    // The new state is chosen from the literal's text: every reboot literal contains "Reboot", and
    // the shutdown literal contains "Shutdown".
    if (std::strstr(literal, "Reboot"))
        setState(record, kStateRestarting);
    else if (std::strstr(literal, "Shutdown"))
        setState(record, kStateShuttingDown);
}

void CDeviceManager::controlResult(CDeviceRecord *record, int code)
{
    const char *literal;
    int state;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        literal = record->pendingCommand;
        // Only the first result of a command is counted. A later one finds no pending command and
        // returns.
        if (!literal)
            return;
        record->commandResult = code;
        record->pendingCommand = nullptr;
        record->statistics.countCommandEnd(literal, code);
        state = record->state;
    }
    if (code == 0)
        record->eventLog.addMessage(ids::kLogCommandDone, literal);
    else
        record->eventLog.addMessage(ids::kLogCommandFailed, literal, code);
    // Restarting and shutting down are above online, so a result returns the device to online. A
    // device at or below online keeps its state.
    if (state > kStateOnline)
        setState(record, kStateOnline);
    else
        record->notifyChanged();  // the command's end changes what views show
}
