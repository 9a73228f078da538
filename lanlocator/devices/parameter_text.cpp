/*
 * Formats reported addresses and version numbers as text that is the same in every language.
 */
#include "lanlocator/devices/parameter_text.h"

#include "lanlocator/resources/text_format.h"
#include "qscrt/inet_addr.h"

namespace parameter_text {

std::string address(uint32_t networkOrder)
{
    // The dotted text is written into this stack buffer and returned as a std::string.
    char text[INETADDR_STR_SIZE];
    return inetaddr_to_str(networkOrder, text);
}

std::string version(const uint32_t parts[4])
{
    // Hex fields with minimum widths: parts {1, 2, 3, 0x10} give "1.2.03.0010".
    return resources::formatText("%01X.%01X.%02X.%04X", {parts[0], parts[1], parts[2], parts[3]});
}

std::string hardwareRevision(const zncph::ParameterBlock &block)
{
    const uint32_t *b = block.hardwareRevision;
    return resources::formatText("%u.%u.%u.%u", {b[0], b[1], b[2], b[3]});
}

std::string protocolVersion(const zncph::ParameterBlock &block)
{
    return resources::formatText("%u.%u", {block.protocolVersion[0], block.protocolVersion[1]});
}

}  // namespace parameter_text
