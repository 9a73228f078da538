/*
 * Builds the JSON text for device state lines: a string escaper and an object whose fields always
 * come in the order name, event, state number, state text.
 */
#include "lanlocator/metrics/device_json.h"

#include "lanlocator/metrics/valid_utf8.h"

#include <cstdio>

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : validUtf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string deviceStateJson(std::string_view device, int state, std::string_view stateName)
{
    return "{\"device\":" + jsonString(device) + ",\"event\":\"state\",\"state\":" + std::to_string(state) +
           ",\"text\":" + jsonString(stateName) + "}";
}
