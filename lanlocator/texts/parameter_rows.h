#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDeviceRecord;
struct DeviceParameters;
namespace resources {
class CResourceModule;
}

// A device's parameter table in words: the device layer gives the values, this gives each
// its label and the words of the values that are words (state, model, device mode, "not
// set", "unknown"), in one language.
namespace texts {

struct ParameterRow {
    std::string name;
    std::string value;
};

// A string of the locale bundle the rows are worded in; empty when it has none.
using StringOf = std::function<std::string(uint32_t id)>;
// The strings of `module`; of the current module when it is null.
StringOf bundleStrings(std::shared_ptr<const resources::CResourceModule> module);

// The rows in the table's order of arrival: name, model, factory number, state, address,
// port, MAC address, last address, then what the device reported: response address,
// reported address, device mode, protocol version, hardware revision and the four versions
// (configuration, boot loader, firmware, application).
std::vector<ParameterRow> parameterRows(const DeviceParameters &values, const StringOf &string);

// Words the device's values into its parameter list, as one batch, so that a view attached
// to the list sees one change.
void wordParameterList(CDeviceRecord &record, const StringOf &string);

}  // namespace texts
