#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace platform {

struct ArpEntry {
    uint8_t mac[8] = {};
    unsigned macLength = 0;  // 0 while the address is not resolved
};

// The system's IPv4 neighbour (ARP) table, held in memory: filled by one dump and kept
// current by the kernel's neighbour notifications on one netlink socket, which is only
// ever read without blocking. A look-up is a hash probe; pending notifications are read
// first, at most once per refresh interval. A lost or overrun notification stream
// (the kernel reports ENOBUFS) starts over with a fresh socket and dump.
//
// Used by one thread at a time. The socket belongs to the network namespace of the
// thread that makes the first look-up.
class NeighbourCache {
public:
    static constexpr uint32_t kRefreshIntervalMs = 1;

    // receiveBufferBytes: the socket's receive buffer (the kernel may cap it); 0 keeps the default.
    explicit NeighbourCache(int receiveBufferBytes = kDefaultReceiveBuffer);
    ~NeighbourCache();
    NeighbourCache(const NeighbourCache &) = delete;
    NeighbourCache &operator=(const NeighbourCache &) = delete;

    // The IPv4 row for the address, given as its four bytes in network order read as one
    // word: a resolved row (any state but incomplete or failed) with its MAC, else an
    // unresolved one (macLength 0). False when there is none or the table is unreadable.
    bool lookup(uint32_t ipv4, ArpEntry &entry);
    // Reads whatever the kernel has sent, now.
    void refresh();

    // Dumps requested so far (the first one and one per overrun).
    unsigned dumps() const { return dumps_; }

private:
    static constexpr int kDefaultReceiveBuffer = 1 << 20;

    struct Row {
        int interfaceIndex = 0;
        uint16_t state = 0;
        ArpEntry entry;
        uint32_t generation = 0;
    };

    bool open();
    void close();
    bool requestDump();
    void drain();
    void apply(const void *message, unsigned length);
    void finishDump();
    Row *find(uint32_t ipv4, int interfaceIndex);

    int receiveBufferBytes_;
    int fd_ = -1;
    bool dumping_ = false;
    bool everDrained_ = false;
    uint32_t dumpSequence_ = 0;
    uint32_t generation_ = 0;
    uint32_t lastRefreshMs_ = 0;
    unsigned dumps_ = 0;
    std::unordered_multimap<uint32_t, Row> rows_;
    std::vector<char> buffer_;
};

}  // namespace platform
