/*
 * Turns an event name and a payload into one Server-Sent Events message, with one data line for
 * each line of the payload.
 */
#include "lanlocator/http/server_sent_event.h"

std::string formatServerSentEvent(const std::string &event, const std::string &data)
{
    std::string out;
    out.reserve(event.size() + data.size() + 24);
    if (!event.empty()) {
        out += "event: ";
        for (char c : event) {
            if (c != '\r' && c != '\n')
                out += c;
        }
        out += '\n';
    }
    out += "data: ";
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // A CRLF pair counts as one break, so "a\r\nb" gives "data: a\ndata: b" with no empty
            // data line between them.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            out += "\ndata: ";
        } else {
            out += c;
        }
    }
    out += "\n\n";
    return out;
}
