#pragma once
#include "zncp_switches/parameter_block.h"

#include <cstdint>
#include <string>

// Reported values as text: the same in every language, so the device layer's event-log
// lines and every view show them alike.
namespace parameter_text {

std::string address(uint32_t networkOrder);                        // dotted
std::string version(const uint32_t parts[4]);                      // "%01X.%01X.%02X.%04X"
std::string hardwareRevision(const zncph::ParameterBlock &block);  // "%u.%u.%u.%u"
std::string protocolVersion(const zncph::ParameterBlock &block);   // "%u.%u"

}  // namespace parameter_text
