#pragma once
#include <cstdint>

namespace platform {

struct ArpEntry {
    uint8_t mac[8] = {};
    unsigned macLength = 0;  // 0 while the address is not resolved
};

// First IPv4 row of the system's ARP (neighbour) table for the address, given as its four
// bytes in network order read as one word. False when there is none or the table is unreadable.
bool lookupArpEntry(uint32_t ipv4, ArpEntry &entry);

}  // namespace platform
