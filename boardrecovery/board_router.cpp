/*
 * Routes datagrams from the job's shared socket to board inboxes. add and remove edit a list of
 * address and inbox pairs. routeWaiting drains the socket, pushing each datagram to the first
 * route whose address matches.
 */
#include "boardrecovery/board_router.h"

#include <algorithm>

#include "board_protocol/board_packet.h"

namespace boardrecovery {

void BoardRouter::add(const sockaddr_in &board, BoardInbox &inbox)
{
    routes_.push_back({board, &inbox});
}

void BoardRouter::remove(const sockaddr_in &board)
{
    std::erase_if(routes_,
                  [&](const Route &r) { return UdpSocket::sameSender(r.board, board, sizeof board); });
}

bool BoardRouter::routes(const sockaddr_in &board) const
{
    return std::any_of(routes_.begin(), routes_.end(),
                       [&](const Route &r) { return UdpSocket::sameSender(r.board, board, sizeof board); });
}

int BoardRouter::routeWaiting()
{
    uint8_t buffer[kReceiveBufferSize];
    while (true) {
        sockaddr_in from{};
        socklen_t fromLength = 0;
        long n = socket_.receiveFrom(buffer, sizeof buffer, from, fromLength);
        // A receiveFrom result of -2 ends the drain and returns 0; any other negative result
        // returns lastError.
        if (n == -2)
            return 0;
        if (n < 0)
            return UdpSocket::lastError();
        // A datagram with no matching route is dropped. The break means that a board added twice
        // gets only one copy.
        for (const Route &route : routes_) {
            if (UdpSocket::sameSender(from, route.board, fromLength)) {
                route.inbox->push(buffer, size_t(n));
                break;
            }
        }
    }
}

}  // namespace boardrecovery
