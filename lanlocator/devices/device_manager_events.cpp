// Events of the switch library and the device states they lead to.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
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
    if (!record)
        return -1;
    if (kind < 0 || kind > 4 || !payload)
        return 0;
    // A tag is trusted only while the record is in a manager's list: until then not even
    // its manager pointer is read.
    if (!isLiveRecord(record))
        return -1;
    uint32_t words[kPayloadWords] = {};
    uint32_t size;
    std::memcpy(&size, payload, sizeof size);
    std::memcpy(words, payload, std::min<size_t>(std::max<uint32_t>(size, sizeof size), sizeof words));
    record->manager->handleEvent(record, kind, words);
    return 0;
}

void CDeviceManager::handleEvent(CDeviceRecord *record, int kind, const uint32_t *payload)
{
    switch (kind) {
    case ZNCPH_EVENT_PARAMETERS:
        storeReport(record, payload + 1);
        break;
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
        record->eventLog.addMessage(ids::kLogDeviceMessage, payload[1]);
        break;
    }
}

void CDeviceManager::storeReport(CDeviceRecord *record, const uint32_t *block)
{
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        record->statistics.lastReportMs = DeviceStatistics::unixTimeMs();
    }
    const uint32_t changed = block[kWordChanged];
    if (changed == 0)
        return;
    ReportedParameters p;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        ReportedParameters &r = record->reported;
        r.changedMask = changed;
        r.presentMask = block[kWordPresent];
        if (changed & kBitMode)
            r.mode = block[kWordMode];
        if (changed & kBitWord2)
            r.word2 = block[kWord2];
        if (changed & kBitTag7)
            r.tag7Address = block[kWordTag7];
        if (changed & kBitResponse)
            r.responseAddress = block[kWordResponse];
        for (int v = 0; v < 4; ++v)
            if (changed & (kBitTag2 << v))
                std::memcpy(r.versions[v], block + kWordVersions + 4 * v, sizeof r.versions[v]);
        if (changed & kBitTag6)
            std::memcpy(r.tag6, block + kWordTag6, sizeof r.tag6);
        if (changed & kBitKind) {
            r.kindHigh = block[kWordKindHigh];
            r.kindLow = block[kWordKindLow];
        }
        p = r;
    }
    eventlog::CEventLog &log = record->eventLog;
    log.addMessage(ids::kLogParametersReceived);
    if (changed & kBitMode)
        log.addMessage(ids::kLogModeReported, text(ids::modeName(p.mode)));
    if (changed & kBitTag7)
        log.addMessage(ids::kLogTag7Address, dotted(p.tag7Address));
    if (changed & kBitResponse)
        log.addMessage(ids::kLogResponseAddress, dotted(p.responseAddress));
    for (int v = 0; v < 4; ++v)
        if (changed & (kBitTag2 << v))
            log.addMessage(ids::kLogParameterChanged, text(kVersionLabels[v]), versionText(p.versions[v]));
    if (changed & kBitTag6)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelTag6),
                       resources::formatText(kTag6Format, {p.tag6[0], p.tag6[1], p.tag6[2], p.tag6[3]}));
    if (changed & kBitKind)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelKindNibbles),
                       resources::formatText(kKindFormat, {p.kindHigh, p.kindLow}));
    rebuildParameterList(record);
}

void CDeviceManager::linkEvent(CDeviceRecord *record, uint32_t code)
{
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
        if (old == state)
            return;
        demo = record->config.isDemo();
        const bool animated = old == kStateConnecting || old == kStateRestarting || old == kStateShuttingDown;
        if (animated || (demo && (old == kStateNotAnswering || old == kStateOnline)))
            stopTimer0(record);
        record->state = state;
        ++record->statistics.stateChanges;
        record->stateHistory.add(DeviceStatistics::unixTimeMs(), state);
        switch (state) {
        case kStateNotRegistered:
            record->reported = {};
            record->pendingCommand = nullptr;
            break;
        case kStateConnecting:
            startTimer0(record, kConnectingRebuildTicks);
            break;
        case kStateNotAnswering:
        case kStateOnline:
            record->reported = {};
            break;
        case kStateRestarting:
        case kStateShuttingDown:
            startTimer0(record, kCommandRebuildTicks);
            break;
        default:
            break;
        }
        if (demo)
            enterDemoState(record, state);
    }
    record->eventLog.addMessage(ids::kLogStateChanged, text(ids::stateName(state)));
    if (demo && state == kStateOnline)
        demoOnline(record);
    rebuildParameterList(record);
}
