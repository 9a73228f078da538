/*
 * Turns a device's values into label and text pairs and loads them into its parameter list.
 * parameterRows reads the stored configuration and the reported parameter block, and looks up
 * every label and every value that is a word through the StringOf it is given. bundleStrings
 * builds such a lookup from a resource module. wordParameterList runs parameterRows on the
 * record's parameters and puts the rows into the record's list in their place.
 */
#include "lanlocator/texts/parameter_rows.h"

#include "lanlocator/devices/device_record.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/devices/parameter_text.h"
#include "lanlocator/eventlog/device_param_event_log.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"

#include <arpa/inet.h>

namespace texts {

namespace {

namespace ids = resources::ids;

// The text model rows show for a model code the table does not know.
constexpr const char *kUnknownModel = "unknown";

}  // namespace

std::vector<ParameterRow> parameterRows(const DeviceParameters &values, const StringOf &string)
{
    using namespace zncph;
    const DeviceConfiguration &c = values.config;
    const ParameterBlock &p = values.reported;
    // modelByCode can give null for a code the table lacks; that row then shows kUnknownModel,
    // which is not looked up in the bundle.
    const DeviceModel *model = modelByCode(c.modelCode);
    const std::string notSet = string(ids::kNotSet);
    const std::string unknown = string(ids::kUnknownAddress);
    // An address of 0 shows the text the caller passes: "not set" for the configured address,
    // "unknown" for the last and the reported ones. The response address is always formatted, even
    // when it is 0.
    auto addressOr = [](uint32_t address, const std::string &none) {
        return address ? parameter_text::address(address) : none;
    };

    std::vector<ParameterRow> rows;
    auto add = [&](uint32_t label, std::string value) { rows.push_back({string(label), std::move(value)}); };
    add(ids::kLabelName, c.name);
    add(ids::kLabelModel, model ? string(model->nameId) : std::string(kUnknownModel));
    add(ids::kLabelFactoryNumber, std::to_string(c.factoryNumber));
    add(ids::kLabelState, string(ids::stateName(values.state)));
    add(ids::kLabelAddress, addressOr(c.address, notSet));
    // The port is kept in network byte order, so ntohs gives the number shown; a port of 0 counts
    // as not set.
    add(ids::kLabelPort, c.port ? std::to_string(ntohs(c.port)) : notSet);
    add(ids::kLabelMac, deviceMacText(c.deviceId));
    add(ids::kLabelLastAddress, addressOr(values.lastAddress, unknown));
    // Each reported field gives a row only when its bit is set in presentMask; a missing field
    // gives no row, not an empty one.
    if (p.presentMask & kBitResponseAddress)
        add(ids::kLabelResponseAddress, parameter_text::address(p.responseAddress));
    if (p.presentMask & kBitReportedAddress)
        add(ids::kLabelReportedAddress, addressOr(p.reportedAddress, unknown));
    if (p.presentMask & kBitDeviceMode)
        add(ids::kLabelMode, string(ids::modeName(p.deviceMode)));
    if (p.presentMask & kBitProtocolVersion)
        add(ids::kLabelProtocolVersion, parameter_text::protocolVersion(p));
    if (p.presentMask & kBitHardwareRevision)
        add(ids::kLabelHardwareRevision, parameter_text::hardwareRevision(p));
    // The configuration version first, then the others in tag order.
    constexpr int kOrder[kVersionCount] = {3, 0, 1, 2};
    // kOrder holds indexes into kVersionBits, kVersionLabels and versionParts, so index 3 is shown
    // before 0, 1 and 2. Each index appears once, so each version gives at most one row.
    for (int v : kOrder)
        if (p.presentMask & kVersionBits[v])
            add(ids::kVersionLabels[v], parameter_text::version(versionParts(p, v)));
    return rows;
}

StringOf bundleStrings(std::shared_ptr<const resources::CResourceModule> module)
{
    // The lambda owns the shared_ptr, so the module lives as long as any copy of the returned
    // StringOf. Both branches give "" for an id that has no string.
    return [module = std::move(module)](uint32_t id) {
        if (!module)
            return resources::loadString(id).value_or(std::string());
        const std::optional<std::string_view> text = module->string(id);
        return text ? std::string(*text) : std::string();
    };
}

void wordParameterList(CDeviceRecord &record, const StringOf &string)
{
    const std::vector<ParameterRow> rows = parameterRows(record.parameters(), string);
    eventlog::CDeviceParamEventLog &list = record.parameterList;
    // The list is cleared before the rows are added, so each call rebuilds it whole and no row
    // from an earlier wording, such as another language, is left.
    list.beginUpdate();
    list.clear();
    for (const ParameterRow &row : rows)
        list.addPairText(row.name, row.value);
    list.endUpdate();
}

}  // namespace texts
