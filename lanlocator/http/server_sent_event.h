#pragma once
#include <string>

// One Server-Sent Events message: "event: <event>\n", one "data: " line per line of data
// (a CR, LF or CRLF in data starts a new line, so data cannot end the message or forge a
// field), then a blank line. An event name loses its line breaks.
std::string formatServerSentEvent(const std::string &event, const std::string &data);
