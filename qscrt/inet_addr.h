#pragma once

// IPv4 addresses (uint32_t, network order: first octet in the lowest byte) and ports
// (uint16_t, network order) and their text forms.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INETADDR_STR_SIZE = 16,  // "255.255.255.255"
    INETPORT_STR_SIZE = 6,   // "65535"
    IPADDR_STR_SIZE = 24,    // "255.255.255.255 : 65535"
};

// Parses "a", "a.b", "a.b.c" or "a.b.c.d" (decimal); 0 for empty text, 0xFFFFFFFF when
// malformed. The text may go on after a blank, tab, CR or LF.
QSCRT_API uint32_t inetaddr(const char *text);
// "%d.%d.%d.%d" into buf (at least 16 bytes); returns buf.
QSCRT_API char *inetaddr_to_str(uint32_t addr, char *buf);
// The port in host order as "%d" into buf (at least 6 bytes); returns buf.
QSCRT_API char *inetport_to_str(uint16_t port, char *buf);
// "address : port" into buf (at least 24 bytes); returns buf.
QSCRT_API char *ipaddr_to_str(uint32_t addr, uint16_t port, char *buf);
// As ipaddr_to_str on a packed 6-byte record: 4 address bytes then 2 port bytes.
QSCRT_API char *hole_addr_to_str(const void *packed, char *buf);
// First IPv4 address of this host's name, else 127.0.0.1. May block on the resolver.
QSCRT_API uint32_t get_localhost_addr(void);
// 3 when qual1 != 0 and differs from qual2; 0 same address; 1 same network under mask;
// 2 otherwise.
QSCRT_API int networkIssAddressCmp(uint32_t addr1, uint32_t qual1, uint32_t addr2, uint32_t qual2,
                                   uint32_t mask);

#ifdef __cplusplus
}
#endif
