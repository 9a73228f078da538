// What the console prints: the device table, and state changes and log lines as text
// or as one JSON object a line.
#include "lanlocator/console/console_front_end.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/metrics/device_json.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "qscrt/inet_addr.h"

#include <iomanip>

namespace ids = resources::ids;

namespace {

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

}  // namespace

void CConsoleFrontEnd::printTable()
{
    if (options_.json) {
        for (CDeviceRecord *record : manager_.devices())
            printState(record, record->currentState());
        return;
    }
    out_ << std::left << std::setw(4) << "#" << std::setw(24) << "name" << std::setw(18) << "model"
         << std::setw(10) << "factory" << std::setw(16) << "address"
         << "state\n";
    size_t index = 0;
    for (CDeviceRecord *record : manager_.devices()) {
        DeviceConfiguration c = record->configuration();
        const DeviceModel *model = modelByCode(c.modelCode);
        char address[INETADDR_STR_SIZE] = "-";
        if (c.address)
            inetaddr_to_str(c.address, address);
        out_ << std::left << std::setw(4) << index++ << std::setw(24) << c.name << std::setw(18)
             << (model ? model->listText : "unknown") << std::setw(10) << c.factoryNumber << std::setw(16)
             << address << text(ids::stateName(record->currentState())) << (c.enabled ? "" : " (disabled)")
             << '\n';
    }
    if (index == 0)
        out_ << "(no devices in " << manager_.configurationPath() << ")\n";
    out_ << std::flush;
}

void CConsoleFrontEnd::printState(CDeviceRecord *record, int state)
{
    const std::string name = nameOf(record);
    const std::string stateName = text(ids::stateName(state));
    if (options_.json)
        out_ << deviceStateJson(name, state, stateName) << '\n';
    else
        out_ << eventlog::timeStamp() << name << ": " << stateName << " (" << state << ")\n";
    out_ << std::flush;
}

void CConsoleFrontEnd::printLog(CDeviceRecord *record, int state, const std::string &line)
{
    const std::string name = nameOf(record);
    const std::string body = line.empty() ? line : line.substr(1);  // without the type code
    if (options_.json)
        out_ << "{\"device\":" << jsonString(name) << ",\"event\":\"log\",\"state\":" << state
             << ",\"code\":" << jsonString(line.substr(0, 1)) << ",\"text\":" << jsonString(body) << "}\n";
    else
        out_ << body << "  [" << name << "]\n";
    out_ << std::flush;
}
