#pragma once
#include <cstdint>
#include <string>

class CDeviceManager;
class CDeviceRecord;

// Events fed to a record of a manager that was never started, exactly as the switch
// library would deliver them. False when the manager refused the event.
namespace metricstest {

// Link code 3: the device answers (state 4 from 3).
bool answer(CDeviceRecord *record);
// A parameter report with every value present: mode 4, tag 7 10.0.0.77, versions
// 1.2.03.0045, 1.1.02.0100, 2.1.01.0007, 3.1.00.0002, tag 6 1.2.3.4, kind 2.1, and the
// response address given (network order).
bool reportEverything(CDeviceRecord *record, uint32_t responseAddress);
// The end of the record's pending command with this result.
bool endCommand(CDeviceRecord *record, int result);

// A device added with this name, factory number and configured address (network order) that
// answers and has reported every value from reportFrom. Null when the manager has no room.
CDeviceRecord *addReportingDevice(CDeviceManager &manager, const std::string &name, uint32_t factoryNumber,
                                  uint32_t address, uint32_t reportFrom);

}  // namespace metricstest
