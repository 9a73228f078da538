#include "platform/arp_table.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// Large enough for any one batch of a neighbour dump.
constexpr size_t kReceiveBufferSize = 32 * 1024;
constexpr uint32_t kDumpSequence = 1;

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool requestNeighbourDump(int fd)
{
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kDumpSequence;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                  sizeof kernel) == ssize_t(request.header.nlmsg_len);
}

// Fills entry when the message is the row for ipv4.
bool matchNeighbour(const nlmsghdr *message, uint32_t ipv4, ArpEntry &entry)
{
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return false;
    const auto *neighbour = static_cast<const ndmsg *>(NLMSG_DATA(message));
    if (neighbour->ndm_family != AF_INET)
        return false;
    const bool resolved = (neighbour->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) == 0;
    bool addressMatches = false;
    ArpEntry found;
    int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr *attribute = reinterpret_cast<const rtattr *>(
             reinterpret_cast<const char *>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const unsigned payload = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && payload == sizeof ipv4) {
            uint32_t destination;
            std::memcpy(&destination, RTA_DATA(attribute), sizeof destination);
            addressMatches = destination == ipv4;
        } else if (attribute->rta_type == NDA_LLADDR && resolved && payload <= sizeof found.mac) {
            std::memcpy(found.mac, RTA_DATA(attribute), payload);
            found.macLength = payload;
        }
    }
    if (addressMatches)
        entry = found;
    return addressMatches;
}

}  // namespace

bool lookupArpEntry(uint32_t ipv4, ArpEntry &entry)
{
    // A fresh socket per look-up: it reads the calling thread's namespace of the moment, and
    // checking whether a kept socket still matches costs as much as opening one.
    NetlinkSocket socket;
    if (socket.fd() < 0 || !requestNeighbourDump(socket.fd()))
        return false;
    // Kept per thread: zero-filling a fresh one cost a sixth of each look-up.
    thread_local std::vector<char> buffer(kReceiveBufferSize);
    for (;;) {
        const ssize_t received = recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (received <= 0)
            return false;
        // Walked by hand: NLMSG_OK mixes signed and unsigned lengths.
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(received);) {
            const auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data() + offset);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size_t(received) - offset)
                return false;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                return false;
            if (matchNeighbour(message, ipv4, entry))
                return true;
            offset += NLMSG_ALIGN(message->nlmsg_len);
        }
    }
}

}  // namespace platform
