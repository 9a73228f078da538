/*
 * Converts IPv4 addresses and ports between dotted decimal text and network-order integers, and
 * formats address and port pairs into caller buffers. The formatters chain: ipaddr_to_str builds
 * on inetaddr_to_str and inetport_to_str, and hole_addr_to_str unpacks a six-byte record into
 * ipaddr_to_str. It also looks up this host's address through the resolver and compares two
 * addresses by qualifier and mask.
 */
#include "qscrt/inet_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAddressError = 0xFFFFFFFFu;
constexpr int kMaxDottedParts = 4;
constexpr size_t kHostNameSize = 1024;
// Largest last part of the one- to four-part forms.
constexpr uint32_t kLastPartMax[kMaxDottedParts] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};

bool endsAddress(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" {

uint32_t inetaddr(const char *text)
{
    if (!text || !*text)
        return 0;
    uint32_t parts[kMaxDottedParts] = {};
    int count = 0;
    // Each pass reads one decimal part. A dot stores it, and a part before the last must fit a
    // byte; a fifth part is refused. Any end character stores the last part.
    for (;;) {
        uint32_t part = 0;
        while (*text >= '0' && *text <= '9')
            part = part * 10 + uint32_t(*text++ - '0');
        if (*text == '.') {
            if (count == kMaxDottedParts - 1 || part > 0xFF)
                return kAddressError;
            parts[count++] = part;
            ++text;
            continue;
        }
        if (!endsAddress(*text))
            return kAddressError;
        parts[count++] = part;
        break;
    }
    const uint32_t last = parts[count - 1];
    // The last part fills all the remaining low bytes: in "10.1", part 1 is under 0xFFFFFF and 10
    // goes to the top byte, giving 0x0A000001 before htonl.
    if (last > kLastPartMax[count - 1])
        return kAddressError;
    uint32_t host = last;
    for (int i = 0; i < count - 1; ++i)
        host |= parts[i] << (24 - 8 * i);
    return htonl(host);
}

char *inetaddr_to_str(uint32_t addr, char *buf)
{
    uint8_t b[4];
    // In network order the bytes in memory are already the octets from first to last.
    memcpy(b, &addr, sizeof b);
    snprintf(buf, INETADDR_STR_SIZE, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return buf;
}

char *inetport_to_str(uint16_t port, char *buf)
{
    snprintf(buf, INETPORT_STR_SIZE, "%d", ntohs(port));
    return buf;
}

char *ipaddr_to_str(uint32_t addr, uint16_t port, char *buf)
{
    char address[INETADDR_STR_SIZE];
    char portText[INETPORT_STR_SIZE];
    snprintf(buf, IPADDR_STR_SIZE, "%s : %s", inetaddr_to_str(addr, address),
             inetport_to_str(port, portText));
    return buf;
}

char *hole_addr_to_str(const void *packed, char *buf)
{
    uint32_t addr;
    uint16_t port;
    memcpy(&addr, packed, sizeof addr);
    memcpy(&port, static_cast<const uint8_t *>(packed) + sizeof addr, sizeof port);
    return ipaddr_to_str(addr, port, buf);
}

uint32_t get_localhost_addr(void)
{
    uint32_t result = htonl(INADDR_LOOPBACK);
    char name[kHostNameSize];
    if (gethostname(name, sizeof name) != 0)
        return result;
    // gethostname may leave a cut name without its terminator.
    name[sizeof name - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return result;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            result = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

int networkIssAddressCmp(uint32_t addr1, uint32_t qual1, uint32_t addr2, uint32_t qual2, uint32_t mask)
{
    // A zero qual1 accepts any qual2; a non-zero one must equal it before the addresses are
    // compared at all.
    if (qual1 != 0 && qual1 != qual2)
        return 3;
    if (addr1 == addr2)
        return 0;
    if ((addr1 & mask) == (addr2 & mask))
        return 1;
    return 2;
}

}  // extern "C"
