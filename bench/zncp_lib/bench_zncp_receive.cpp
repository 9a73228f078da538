// Receive path of libzncp_lib.so: accepted replies with seven tags per second through
// ZNCP_HandleReceivedPacket with 256 live sessions, on one core.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/neighbour_cache.h"

#include "zncp_lib/packet_format.h"
#include "zncp_lib/zncp.h"

namespace {

constexpr unsigned kSessions = 256;
constexpr unsigned kRounds = 20000;    // replies per session in the timed part
constexpr unsigned kArpRounds = 4000;  // sends to a known address each look the ARP table up
constexpr unsigned kLookups = 5000000;
constexpr double kGoalPerSecond = 2e6;
constexpr double kKnownAddressGoalPerSecond = 5e6;
constexpr double kLookupGoalUs = 0.2;
// Figures of the previous design (a netlink dump per look-up), for the side-by-side rows.
const unsigned char kNoAddress[4] = {0, 0, 0, 0};
// Replies "from" address 0 keep the sessions on address 0, so sends need no ARP look-up.
const unsigned char kSource[4] = {0, 0, 0, 0};
const unsigned char kKnownSource[4] = {198, 18, 0, 2};

// Last request sent per session, found by device identifier.
std::vector<zncp::PacketHeader> lastRequest(kSessions);
unsigned tagsSeen = 0;
uint16_t nextTimer = 0;

int send(void *, const void *datagram, unsigned, uint32_t, uint16_t, int)
{
    const zncp::PacketHeader header = zncp::readHeader(static_cast<const uint8_t *>(datagram));
    lastRequest[header.deviceId & 0xFF] = header;
    return 0;
}
uint16_t timerStart(void *, unsigned, ZncpTimerProc, uint32_t)
{
    return nextTimer = uint16_t((nextTimer + 1) & 0x7FFF);
}
uint16_t timerRestart(void *, uint16_t handle, unsigned)
{
    return handle;
}
uint16_t timerCancel(void *, uint16_t handle)
{
    return handle;
}
int keyLookup(unsigned char *, uint32_t)
{
    return -1;
}
int onTag(int, int, unsigned length, const unsigned char *, uint32_t)
{
    tagsSeen += 1 + length;
    return 0;
}
int onBegin(int, int)
{
    return 0;
}
int onEnd(int)
{
    return 0;
}

// A device's reply with the seven poll values.
std::vector<uint8_t> pollReply(const zncp::PacketHeader &request)
{
    std::vector<uint8_t> reply(zncp::kPacketBufferSize);
    zncp::TagWriter writer(reply.data(), zncp::kHeaderSize, 1000);
    const uint8_t mode[2] = {0, 4};
    writer.add(1, sizeof mode, mode);
    for (unsigned type = 2; type <= 7; ++type) {
        uint8_t value[5] = {0};
        zncp::store32(value + 1, 0x12030045 + type);
        writer.add(type, sizeof value, value);
    }
    zncp::PacketHeader header = request;
    header.kind = 0x21;
    header.dataLength = uint16_t(writer.position() - zncp::kHeaderSize);
    zncp::writeHeader(reply.data(), header);
    reply.resize(writer.position() + zncp::trailerSize(header.sequence));
    return reply;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// An address the machine's neighbour table holds (its gateway, usually), or 0. Read only.
uint32_t someNeighbour()
{
    std::ifstream table("/proc/net/arp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip;
        if (fields >> ip)
            return inet_addr(ip.c_str());
    }
    return 0;
}

// Microseconds per look-up of this address in a cache of the process's own.
double lookupMicroseconds(platform::NeighbourCache &cache, uint32_t ipv4)
{
    platform::ArpEntry entry;
    cache.lookup(ipv4, entry);  // opens the socket and reads the dump
    unsigned found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kLookups; ++i)
        found += cache.lookup(ipv4, entry);
    const double us = seconds(std::chrono::steady_clock::now() - start) * 1e6 / kLookups;
    return found > kLookups ? 0 : us;
}

}  // namespace

int main()
{
    ZncpHostConfig config{};
    config.size = sizeof config;
    config.send = send;
    config.timerStart = timerStart;
    config.timerRestart = timerRestart;
    config.timerCancel = timerCancel;
    config.keyLookup = keyLookup;
    ZncpCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.onTag = onTag;
    callbacks.onBegin = onBegin;
    callbacks.onEnd = onEnd;
    if (ZNCP_Initialize(nullptr, 0, &config, &callbacks) != 0)
        return 1;
    // Sessions are opened without callbacks, so index = order of opening = low identifier byte.
    for (unsigned i = 0; i < kSessions; ++i)
        ZNCP_SendInitializingMessage(kNoAddress, 0xE3000000u | i, -1);

    // One reply template per session; only the sequence number changes from round to round.
    std::vector<std::vector<uint8_t>> replies(kSessions);
    for (unsigned i = 0; i < kSessions; ++i)
        replies[i] = pollReply(lastRequest[i]);
    for (unsigned i = 0; i < kSessions; ++i) {
        ZNCP_HandleReceivedPacket(replies[i].data(), unsigned(replies[i].size()), kSource);
        replies[i] = pollReply(lastRequest[i]);  // sequence 2 and on: short trailer
    }

    // Accepted replies: before each round every session has a request in flight.
    std::chrono::steady_clock::duration acceptTime{};
    std::chrono::steady_clock::duration sendTime{};
    unsigned accepted = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        const auto sendStart = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < kSessions; ++i)
            ZNCP_SendPacket_Host(int(i), -1, 0);
        const auto receiveStart = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < kSessions; ++i) {
            std::vector<uint8_t> &reply = replies[i];
            zncp::store16(reply.data() + zncp::offset::sequence, lastRequest[i].sequence);
            accepted += ZNCP_HandleReceivedPacket(reply.data(), unsigned(reply.size()), kSource) == 0;
        }
        const auto end = std::chrono::steady_clock::now();
        sendTime += receiveStart - sendStart;
        acceptTime += end - receiveStart;
    }
    const double acceptRate = double(accepted) / seconds(acceptTime);
    const double sendRate = double(kRounds) * kSessions / seconds(sendTime);
    const bool allDelivered = tagsSeen >= uint64_t(accepted) * 7;

    // Late duplicates: validated and matched, then dropped.
    const auto duplicateStart = std::chrono::steady_clock::now();
    unsigned duplicates = 0;
    for (unsigned round = 0; round < kRounds; ++round)
        for (unsigned i = 0; i < kSessions; ++i)
            duplicates +=
                ZNCP_HandleReceivedPacket(replies[i].data(), unsigned(replies[i].size()), kSource) == 0;
    const double duplicateRate =
        double(duplicates) / seconds(std::chrono::steady_clock::now() - duplicateStart);

    // Sessions whose replies came from a real address: every send consults the ARP table.
    std::chrono::steady_clock::duration arpSendTime{};
    for (unsigned round = 0; round < kArpRounds; ++round) {
        for (unsigned i = 0; i < kSessions; ++i) {
            ZNCP_SendPacket_Host(int(i), -1, 0);
            zncp::store16(replies[i].data() + zncp::offset::sequence, lastRequest[i].sequence);
            ZNCP_HandleReceivedPacket(replies[i].data(), unsigned(replies[i].size()), kKnownSource);
        }
        const auto start = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < kSessions; ++i)
            ZNCP_SendPacket_Host(int(i), -1, 0);
        arpSendTime += std::chrono::steady_clock::now() - start;
        for (unsigned i = 0; i < kSessions; ++i) {
            zncp::store16(replies[i].data() + zncp::offset::sequence, lastRequest[i].sequence);
            ZNCP_HandleReceivedPacket(replies[i].data(), unsigned(replies[i].size()), kSource);
        }
    }
    const double arpSendRate = double(kArpRounds) * kSessions / seconds(arpSendTime);

    platform::NeighbourCache cache;
    const double missUs = lookupMicroseconds(cache, inet_addr("198.19.255.254"));
    const uint32_t neighbour = someNeighbour();
    const double hitUs = neighbour ? lookupMicroseconds(cache, neighbour) : 0;

    std::printf(
        "Receive path of `ZNCP_HandleReceivedPacket`, %u live sessions, one core, %u replies per row.\n\n",
        kSessions, kRounds * kSessions);
    std::printf("| path | ours | goal | met |\n|---|---:|---:|---|\n");
    std::printf("| accepted reply with 7 tags (validate, match, stop timer, 7 tag callbacks) | %.2f M/s | > "
                "%.0f M/s | %s |\n",
                acceptRate / 1e6, kGoalPerSecond / 1e6,
                acceptRate > kGoalPerSecond && allDelivered ? "yes" : "NO");
    std::printf("| late duplicate of an accepted reply (validate, match, drop) | %.2f M/s | | |\n",
                duplicateRate / 1e6);
    std::printf("| request built and sent with `ZNCP_SendPacket_Host`, address 0 | %.2f M/s | | |\n",
                sendRate / 1e6);
    std::printf("| the same to a known address (ARP confirmation from the neighbour cache) | %.2f M/s | >= "
                "%.0f M/s | %s |\n",
                arpSendRate / 1e6, kKnownAddressGoalPerSecond / 1e6,
                arpSendRate >= kKnownAddressGoalPerSecond ? "yes" : "NO");
    std::printf("| ARP look-up, address not in the table | %.3f us | <= %.1f us | %s |\n", missUs,
                kLookupGoalUs, missUs <= kLookupGoalUs ? "yes" : "NO");
    if (neighbour)
        std::printf("| ARP look-up, address in the table | %.3f us | <= %.1f us | %s |\n", hitUs,
                    kLookupGoalUs, hitUs <= kLookupGoalUs ? "yes" : "NO");
    else
        std::printf("| ARP look-up, address in the table | (the machine's table is empty) | | |\n");
    return allDelivered ? 0 : 1;
}
