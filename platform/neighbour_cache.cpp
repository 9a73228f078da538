/*
 * Keeps an in-memory copy of the kernel's IPv4 neighbour table, read over a non-blocking
 * NETLINK_ROUTE socket that is subscribed to neighbour changes. lookup calls refresh at most once
 * per tick interval; refresh opens the socket lazily, and drain reads batches whose messages apply
 * turns into per-interface rows keyed by address. A dump raises generation_, every row written
 * afterwards carries the new value, and finishDump drops rows that kept an older one. A receive
 * error other than EAGAIN or EINTR, or an error reply to our dump, closes the socket so that the
 * next open starts a fresh dump.
 */
#include "platform/neighbour_cache.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/tick_count.h"

namespace platform {

namespace {

// Large enough for any one message batch of the kernel.
constexpr size_t kReceiveBufferSize = 32 * 1024;
// A storm of notifications is read over several look-ups rather than all in one.
constexpr int kMaxReadsPerRefresh = 64;

bool usable(uint16_t state)
{
    // A state counts as usable unless its incomplete or failed bit is set, so zero (no state bits)
    // also counts.
    return (state & (NUD_INCOMPLETE | NUD_FAILED)) == 0;
}

}  // namespace

NeighbourCache::NeighbourCache(int receiveBufferBytes) : receiveBufferBytes_(receiveBufferBytes)
{
}

NeighbourCache::~NeighbourCache()
{
    close();
}

bool NeighbourCache::open()
{
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return false;
    // The result is ignored: a refused or capped buffer only makes overruns likelier.
    if (receiveBufferBytes_ > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, sizeof receiveBufferBytes_);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_NEIGH;
    // Any failure leaves fd_ at -1, so the next refresh tries the whole open again.
    if (bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || !requestDump()) {
        close();
        return false;
    }
    return true;
}

void NeighbourCache::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dumping_ = false;
}

bool NeighbourCache::requestDump()
{
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fresh sequence number per dump keeps the replies to an earlier dump from ending this one.
    request.header.nlmsg_seq = ++dumpSequence_;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != ssize_t(request.header.nlmsg_len))
        return false;
    // Rows the dump does not mention again are gone once it ends.
    ++generation_;
    dumping_ = true;
    ++dumps_;
    return true;
}

bool NeighbourCache::lookup(uint32_t ipv4, ArpEntry &entry)
{
    const uint32_t now = tickCount();
    // Unsigned subtraction survives the tick wrap: last 4294967295 and now 0 give 1, which meets
    // the 1 ms interval.
    if (!everDrained_ || now - lastRefreshMs_ >= kRefreshIntervalMs) {
        lastRefreshMs_ = now;
        everDrained_ = true;
        refresh();
    }
    const Row *chosen = nullptr;
    const auto [first, last] = rows_.equal_range(ipv4);
    // Several interfaces may know the address: a resolved row wins, then the lowest index.
    for (auto it = first; it != last; ++it) {
        const Row &row = it->second;
        // For example, a resolved row on interface 5 beats an incomplete one on 2, and between two
        // resolved rows interface 2 beats 5.
        const bool better =
            !chosen || (usable(row.state) && !usable(chosen->state)) ||
            (usable(row.state) == usable(chosen->state) && row.interfaceIndex < chosen->interfaceIndex);
        if (better)
            chosen = &row;
    }
    if (!chosen)
        return false;
    entry = chosen->entry;
    return true;
}

void NeighbourCache::refresh()
{
    if (fd_ < 0 && !open())
        return;
    drain();
}

void NeighbourCache::drain()
{
    if (buffer_.empty())
        buffer_.resize(kReceiveBufferSize);
    // fd_ is checked on each pass because a receive error or a refused dump can close the socket
    // inside the loop.
    for (int reads = 0; reads < kMaxReadsPerRefresh && fd_ >= 0; ++reads) {
        const ssize_t received = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Overrun (ENOBUFS) or a broken socket: what we hold may be stale, start over.
            close();
            // Reopening sends a new dump, whose replies are read by the remaining passes.
            if (open())
                continue;
            return;
        }
        // Walked by hand: NLMSG_OK mixes signed and unsigned lengths.
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(received);) {
            const auto *message = reinterpret_cast<const nlmsghdr *>(buffer_.data() + offset);
            // A length shorter than a header, or one running past the received bytes, ends the
            // walk of this datagram.
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size_t(received) - offset)
                break;
            apply(message, message->nlmsg_len);
            offset += NLMSG_ALIGN(message->nlmsg_len);
        }
    }
}

void NeighbourCache::apply(const void *data, unsigned length)
{
    const auto *message = static_cast<const nlmsghdr *>(data);
    // Only replies to the dump now running may finish or abort it.
    const bool ours = dumping_ && message->nlmsg_seq == dumpSequence_;
    if (message->nlmsg_type == NLMSG_DONE) {
        if (ours)
            finishDump();
        return;
    }
    if (message->nlmsg_type == NLMSG_ERROR) {
        // A refused dump is asked for again with a fresh socket at the next refresh.
        if (ours)
            close();
        return;
    }
    const bool added = message->nlmsg_type == RTM_NEWNEIGH;
    if ((!added && message->nlmsg_type != RTM_DELNEIGH) || length < NLMSG_LENGTH(sizeof(ndmsg)))
        return;
    const auto *neighbour = static_cast<const ndmsg *>(NLMSG_DATA(message));
    if (neighbour->ndm_family != AF_INET)
        return;
    bool hasAddress = false;
    uint32_t ipv4 = 0;
    Row row;
    row.interfaceIndex = neighbour->ndm_ifindex;
    row.state = neighbour->ndm_state;
    row.generation = generation_;
    // These are the attribute bytes after the fixed header; RTA_OK stops at the first attribute
    // that does not fit.
    int remaining = int(length - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr *attribute = reinterpret_cast<const rtattr *>(
             reinterpret_cast<const char *>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        const unsigned payload = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && payload == sizeof ipv4) {
            std::memcpy(&ipv4, RTA_DATA(attribute), sizeof ipv4);
            hasAddress = true;
        } else if (attribute->rta_type == NDA_LLADDR && usable(row.state) &&
                   payload <= sizeof row.entry.mac) {
            std::memcpy(row.entry.mac, RTA_DATA(attribute), payload);
            row.entry.macLength = payload;
        }
    }
    if (!hasAddress)
        return;
    Row *existing = find(ipv4, row.interfaceIndex);
    // A deletion removes just this interface's row; other interfaces that know the address keep
    // theirs.
    if (!added) {
        if (existing) {
            const auto [first, last] = rows_.equal_range(ipv4);
            for (auto it = first; it != last; ++it)
                if (&it->second == existing) {
                    rows_.erase(it);
                    break;
                }
        }
        return;
    }
    if (existing)
        *existing = row;
    else
        rows_.emplace(ipv4, row);
}

void NeighbourCache::finishDump()
{
    dumping_ = false;
    // Rows not seen since requestDump raised the generation are gone: after a raise from 3 to 4, a
    // row still stamped 3 is erased.
    for (auto it = rows_.begin(); it != rows_.end();)
        it = it->second.generation != generation_ ? rows_.erase(it) : std::next(it);
}

NeighbourCache::Row *NeighbourCache::find(uint32_t ipv4, int interfaceIndex)
{
    const auto [first, last] = rows_.equal_range(ipv4);
    for (auto it = first; it != last; ++it)
        if (it->second.interfaceIndex == interfaceIndex)
            return &it->second;
    return nullptr;
}

}  // namespace platform
