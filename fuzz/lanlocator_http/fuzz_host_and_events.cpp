// The HTTP server's hand-written text handling: the Host header check, which decides
// whether a request from a browser is answered, and the event-stream framing, which must
// keep any data inside its own message.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lanlocator/http/host_policy.h"
#include "lanlocator/http/server_sent_event.h"

namespace {

constexpr uint16_t kPort = 9722;

void checkHost(const std::string &host)
{
    const HostPolicy policy{"127.0.0.1", "192.0.2.7", kPort, {"locator.site.example"}};
    const bool allowed = policy.allows(host);
    std::string upper = host;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (allowed != policy.allows(upper))  // names are compared without case
        std::abort();
    // Nothing but our port is ever accepted after a name.
    const size_t colon = host.rfind(':');
    const bool bracketed = !host.empty() && host.front() == '[';
    if (allowed && colon != std::string::npos && (!bracketed || host.find(']') < colon)) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
            std::strtoul(port.c_str(), nullptr, 10) != kPort)
            std::abort();
    }
}

void checkEvent(const std::string &event, const std::string &data)
{
    const std::string message = formatServerSentEvent(event, data);
    // One message: it ends in a blank line and holds no other; each line is a field.
    if (message.size() < 2 || message.compare(message.size() - 2, 2, "\n\n") != 0 ||
        message.find("\n\n") != message.size() - 2 || message.find('\r') != std::string::npos)
        std::abort();
    size_t start = 0;
    while (start < message.size() - 1) {
        const size_t end = message.find('\n', start);
        if (message.compare(start, 6, "data: ") != 0 && message.compare(start, 7, "event: ") != 0)
            std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    checkHost(text);
    const size_t split = text.find('\0');
    checkEvent(text.substr(0, split == std::string::npos ? 0 : split),
               split == std::string::npos ? text : text.substr(split + 1));
    return 0;
}
