// Events of the switch library and the device states they lead to.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/demo_device.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/parameter_text.h"
#include "lanlocator/devices/zncp_api.h"

#include <algorithm>
#include <cstring>

using namespace device_manager_detail;

namespace {

constexpr uint32_t kPayloadWords = 29;  // at most 116 bytes are copied

}  // namespace

int CDeviceManager::eventCallback(int kind, const void *payload, uintptr_t tag)
{
    CDeviceRecord *record = reinterpret_cast<CDeviceRecord *>(tag);
    // A null tag returns -1. A kind outside 0 to 4, or a null payload, is ignored with 0 before
    // the tag is looked at.
    if (!record)
        return -1;
    if (kind < 0 || kind > 4 || !payload)
        return 0;
    // A tag is trusted only while the record is in a manager's list: until then not even
    // its manager pointer is read.
    if (!CDeviceList::isLive(record))
        return -1;
    uint32_t words[kPayloadWords] = {};
    uint32_t size;
    // The first word of the payload is its size in bytes, and memcpy reads it without assuming
    // alignment.
    std::memcpy(&size, payload, sizeof size);
    // At least the size word and at most sizeof words are copied, and the rest stays zero. For
    // example, size 0 copies 4 bytes, size 8 copies words 0 and 1, and size 500 copies 116 bytes.
    std::memcpy(words, payload, std::min<size_t>(std::max<uint32_t>(size, sizeof size), sizeof words));
    record->manager->handleEvent(record, kind, words);
    return 0;
}

void CDeviceManager::handleEvent(CDeviceRecord *record, int kind, const uint32_t *payload)
{
    switch (kind) {
    case ZNCPH_EVENT_PARAMETERS: {
        zncph::ParameterBlock block;
        // The parameter block starts right after the size word.
        std::memcpy(&block, payload + 1, sizeof block);
        storeReport(record, block);
        break;
    }
    case ZNCPH_EVENT_CONTROL_ACCEPTED:
        controlAccepted(record, payload);
        break;
    case ZNCPH_EVENT_CONTROL_RESULT:
        controlResult(record, int(payload[1]));
        break;
    case ZNCPH_EVENT_LINK:
        linkEvent(record, payload[1]);
        break;
    default:
        // Any other kind is logged as a device message carrying word 1.
        record->eventLog.addMessage(ids::kLogDeviceMessage, payload[1]);
        break;
    }
}

namespace {

// The event-log lines of a report: every value whose bit is in the changed mask.
void logReport(eventlog::CEventLog &log, const zncph::ParameterBlock &p)
{
    using namespace zncph;
    // Only values whose bit is in the changed mask are logged. A value that is present but
    // unchanged gets no line.
    const uint32_t changed = p.changedMask;
    log.addMessage(ids::kLogParametersReceived);
    if (changed & kBitDeviceMode)
        log.addMessage(ids::kLogModeReported, text(ids::modeName(p.deviceMode)));
    if (changed & kBitReportedAddress)
        log.addMessage(ids::kLogReportedAddress, parameter_text::address(p.reportedAddress));
    if (changed & kBitResponseAddress)
        log.addMessage(ids::kLogResponseAddress, parameter_text::address(p.responseAddress));
    for (int v = 0; v < kVersionCount; ++v)
        if (changed & kVersionBits[v])
            log.addMessage(ids::kLogParameterChanged, text(ids::kVersionLabels[v]),
                           parameter_text::version(versionParts(p, v)));
    if (changed & kBitHardwareRevision)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelHardwareRevision),
                       parameter_text::hardwareRevision(p));
    if (changed & kBitProtocolVersion)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelProtocolVersion),
                       parameter_text::protocolVersion(p));
}

}  // namespace

void CDeviceManager::storeReport(CDeviceRecord *record, const zncph::ParameterBlock &block)
{
    using namespace zncph;
    const uint32_t changed = block.changedMask;
    ParameterBlock p;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // The time of the last report is stamped even for a report with nothing changed. That
        // report returns here, with nothing logged and no change notified.
        record->statistics.lastReportMs = DeviceStatistics::unixTimeMs();
        if (changed == 0)
            return;
        // Values whose bit is clear keep what was reported before.
        ParameterBlock &r = record->reported;
        // Both masks are replaced as a whole, while the values are merged field by field.
        r.changedMask = changed;
        r.presentMask = block.presentMask;
        if (changed & kBitDeviceMode)
            r.deviceMode = block.deviceMode;
        if (changed & kBitUnused)
            r.unused = block.unused;
        if (changed & kBitReportedAddress)
            r.reportedAddress = block.reportedAddress;
        if (changed & kBitResponseAddress)
            r.responseAddress = block.responseAddress;
        for (int v = 0; v < kVersionCount; ++v)
            if (changed & kVersionBits[v])
                std::memcpy(versionParts(r, v), versionParts(block, v), sizeof r.bootLoaderVersion);
        if (changed & kBitHardwareRevision)
            std::memcpy(r.hardwareRevision, block.hardwareRevision, sizeof r.hardwareRevision);
        if (changed & kBitProtocolVersion)
            std::memcpy(r.protocolVersion, block.protocolVersion, sizeof r.protocolVersion);
        // lastAddress follows the response address only when the merged present mask holds it.
        if (r.presentMask & kBitResponseAddress)
            record->lastAddress = r.responseAddress;
        // The merged block is copied under the lock, so logging and notifying run without holding
        // it.
        p = r;
    }
    logReport(record->eventLog, p);
    record->notifyChanged();
}

void CDeviceManager::linkEvent(CDeviceRecord *record, uint32_t code)
{
    // Link code 0 or 4 means idle, and 1 means not answering. Codes 2 and 3 apply only below
    // online, so they never override an online, restarting or shutting-down device.
    const int state = record->currentState();
    switch (code) {
    case 0:
    case 4:
        setState(record, kStateIdle);
        break;
    case 1:
        setState(record, kStateNotAnswering);
        break;
    case 2:
        if (state < kStateOnline)
            setState(record, kStateConnecting);
        break;
    case 3:
        if (state < kStateOnline)
            setState(record, kStateOnline);
        break;
    default:
        break;
    }
}

void CDeviceManager::setState(CDeviceRecord *record, int state)
{
    bool demo;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int old = record->state;
        // Setting the same state again does nothing: it is not logged, counted or notified.
        if (old == state)
            return;
        demo = record->config.isDemo();
        const bool animated = old == kStateConnecting || old == kStateRestarting || old == kStateShuttingDown;
        // Timer 0 is stopped when leaving a state that started it, before the new state may start
        // it again.
        if (animated || (demo && (old == kStateNotAnswering || old == kStateOnline)))
            stopTimer0(record);
        record->state = state;
        ++record->statistics.stateChanges;
        record->stateHistory.add(DeviceStatistics::unixTimeMs(), state);
        switch (state) {
        case kStateNotRegistered:
            // Entering not registered clears the pending command without counting its end.
            record->reported = {};
            record->pendingCommand = nullptr;
            break;
        case kStateConnecting:
            startTimer0(record, kConnectingRebuildTicks);
            break;
        case kStateNotAnswering:
        case kStateOnline:
            // Entering not answering or online clears the stored report, so only values reported
            // from now on are shown.
            record->reported = {};
            break;
        case kStateRestarting:
        case kStateShuttingDown:
            startTimer0(record, kCommandRebuildTicks);
            break;
        default:
            break;
        }
        if (demo) {
            // A demo record also gets the timer CDemoDevice chooses for the new state, when that
            // timer is not zero.
            if (const uint32_t ticks = CDemoDevice::enterState(*record, state))
                startTimer0(record, ticks);
        }
    }
    record->eventLog.addMessage(ids::kLogStateChanged, text(ids::stateName(state)));
    // demoOnline() runs after the state is online, so its controlResult() only notifies and does
    // not set the state again.
    if (demo && state == kStateOnline)
        demoOnline(record);
    record->notifyChanged();
}

void CDeviceManager::demoOnline(CDeviceRecord *record)
{
    const char *command;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        command = record->pendingCommand;
    }
    // The report is built from the pending command before controlResult() clears it, so the
    // reported mode matches the restart that was asked for.
    storeReport(record, CDemoDevice::report(command));
    controlResult(record, 0);
}
