#pragma once
#include <netinet/in.h>

#include <vector>

#include "boardrecovery/board_inbox.h"
#include "boardrecovery/udp_socket.h"

namespace boardrecovery {

// Hands what arrives on the job's one socket to the inbox of the board that sent it, matched by
// the whole socket address (address, port and filler); datagrams from anyone else are dropped.
// Used by one thread only: the one that reads the socket.
class BoardRouter {
public:
    explicit BoardRouter(UdpSocket &socket) : socket_(socket) {}

    void add(const sockaddr_in &board, BoardInbox &inbox);
    void remove(const sockaddr_in &board);
    bool routes(const sockaddr_in &board) const;

    // Reads every datagram waiting; returns the error code of a failed read, or 0.
    int routeWaiting();

private:
    struct Route {
        sockaddr_in board;
        BoardInbox *inbox;
    };
    UdpSocket &socket_;
    std::vector<Route> routes_;
};

}  // namespace boardrecovery
