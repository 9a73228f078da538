// The parameter list a view shows for a device.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/model_table.h"

#include <arpa/inet.h>

using namespace device_manager_detail;

// Copies the record's configuration, reported values, state and last address under the record
// lock. It then rebuilds the parameter list from that copy outside the lock and tells the record's
// views. Address and port fields are shown as dotted or host-order text, or as the not-set text
// when zero. Reported fields appear only when their bit is set in presentMask.
void CDeviceManager::rebuildParameterList(CDeviceRecord *record)
{
    DeviceConfiguration c;
    ReportedParameters p;
    int state;
    uint32_t last;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // A reported response address becomes the last known address, and it is stored in the
        // record itself, not only in the copy.
        if (record->reported.presentMask & kBitResponse)
            record->lastAddress = record->reported.responseAddress;
        c = record->config;
        p = record->reported;
        state = record->state;
        last = record->lastAddress;
    }
    // Normalising the copy fills a zero timeout or factory number and recomputes deviceId, which
    // the MAC text below is derived from.
    c.normalise();
    const DeviceModel *model = modelByCode(c.modelCode);
    const std::string notSet = text(ids::kNotSet);
    const std::string unknown = text(ids::kUnknownAddress);
    const std::string mac = deviceMacText(c.deviceId);

    eventlog::CDeviceParamEventLog &list = record->parameterList;
    list.beginUpdate();
    list.clear();
    list.addPair(ids::kLabelName, "%s", c.name);
    list.addPair(ids::kLabelModel, "%s", model ? text(model->nameId) : std::string("unknown"));
    list.addPair(ids::kLabelFactoryNumber, "%u", c.factoryNumber);
    list.addPair(ids::kLabelState, "%s", text(ids::stateName(state)));
    list.addPair(ids::kLabelAddress, "%s", c.address ? dotted(c.address) : notSet);
    list.addPair(ids::kLabelPort, "%s", c.port ? std::to_string(ntohs(c.port)) : notSet);
    list.addPair(ids::kLabelMac, "%s", mac);
    list.addPair(ids::kLabelLastAddress, "%s", last ? dotted(last) : unknown);
    if (p.presentMask & kBitResponse)
        list.addPair(ids::kLabelResponseAddress, "%s", dotted(p.responseAddress));
    if (p.presentMask & kBitTag7)
        list.addPair(ids::kLabelTag7Address, "%s", p.tag7Address ? dotted(p.tag7Address) : unknown);
    if (p.presentMask & kBitMode)
        list.addPair(ids::kLabelMode, "%s", text(ids::modeName(p.mode)));
    if (p.presentMask & kBitKind)
        list.addPair(ids::kLabelKindNibbles, kKindFormat, p.kindHigh, p.kindLow);
    if (p.presentMask & kBitTag6)
        list.addPair(ids::kLabelTag6, kTag6Format, p.tag6[0], p.tag6[1], p.tag6[2], p.tag6[3]);
    if (p.presentMask & kBitTag5)
        list.addPair(ids::kLabelVersion4, "%s", versionText(p.versions[3]));
    // Bits kBitTag2, kBitTag2 << 1 and kBitTag2 << 2 gate versions 0 to 2; version 3 is gated by
    // kBitTag5 above.
    for (int v = 0; v < 3; ++v)
        if (p.presentMask & (kBitTag2 << v))
            list.addPair(kVersionLabels[v], "%s", versionText(p.versions[v]));
    list.endUpdate();
    record->notifyChanged();
}
