#include "tools/boardsim/board_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace boardsim {
namespace {

constexpr int kReceiveBuffer = 2048;
constexpr int kSocketBuffer = 4 << 20;
constexpr int kStreamTickMs = 1;  // one dump burst per tick while a dump streams
constexpr int kIdlePollMs = 200;

volatile sig_atomic_t stopping = 0;

void onStop(int)
{
    stopping = 1;
}

BootMonitor::Log logUnless(bool quiet)
{
    return [quiet](const std::string &line) {
        if (quiet)
            return;
        std::printf("boardsim: %s\n", line.c_str());
        std::fflush(stdout);
    };
}

}  // namespace

void installSignalHandlers()
{
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
}

BoardServer::BoardServer(const SimulatorOptions &options)
    : options_(options), monitor_(options.board, logUnless(options.quiet)), injector_(options.faults)
{
}

BoardServer::~BoardServer()
{
    if (socket_ >= 0)
        ::close(socket_);
}

bool BoardServer::open(std::string &error)
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int buffer = kSocketBuffer;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options_.listenPort);
    local.sin_addr.s_addr = options_.listenAddress;
    if (bind(socket_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        return false;
    }
    return true;
}

sockaddr_in BoardServer::boundAddress() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(socket_, reinterpret_cast<sockaddr *>(&local), &length);
    return local;
}

void BoardServer::run()
{
    while (!stopping) {
        pollfd p{socket_, POLLIN, 0};
        int ready = poll(&p, 1, monitor_.streaming() ? kStreamTickMs : kIdlePollMs);
        if (ready > 0)
            receiveWaiting();
        else if (monitor_.streaming() && havePeer_)
            send(monitor_.nextStreamBurst(options_.dumpBurst));
    }
}

// Everything waiting, so that a burst of blocks costs one wake-up, not one each.
void BoardServer::receiveWaiting()
{
    uint8_t datagram[kReceiveBuffer];
    while (true) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        long n = recvfrom(socket_, datagram, sizeof datagram, MSG_DONTWAIT,
                          reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            return;
        if (injector_.dropIncoming(datagram, size_t(n)))
            continue;
        peer_ = from;
        havePeer_ = true;
        send(monitor_.handle(datagram, size_t(n)));
    }
}

void BoardServer::send(std::vector<std::vector<uint8_t>> replies)
{
    for (const auto &reply : injector_.apply(std::move(replies)))
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&peer_),
               sizeof peer_);
}

}  // namespace boardsim
