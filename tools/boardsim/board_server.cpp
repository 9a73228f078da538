/*
 * Serves a boot monitor over one UDP socket. open binds the socket with enlarged buffers; run then
 * loops until a signal sets the stop flag. Each turn waits for a datagram for 1 ms while the
 * monitor streams a dump, 200 ms otherwise. Readable input is drained whole, each datagram passing
 * the fault injector's drop check, then the monitor, then the injector again on the replies. A
 * wait that ends with no input during a stream sends the next dump burst to the last peer.
 */
#include "tools/boardsim/board_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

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
constexpr long long kNanosecondsPerMillisecond = 1000000;

// Written by the signal handlers and read by run each turn.
volatile sig_atomic_t stopping = 0;

void onStop(int)
{
    stopping = 1;
}

// Prefixes each log line and flushes at once, so output interleaves in order with other processes;
// quiet drops every line.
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

bool BoardServer::open(std::string &error)
{
    if (!socket_.open()) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Large buffers so dump bursts and runs of data blocks are not lost in the kernel.
    socket_.setOption(SOL_SOCKET, SO_RCVBUF, kSocketBuffer);
    socket_.setOption(SOL_SOCKET, SO_SNDBUF, kSocketBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options_.listenPort);
    local.sin_addr.s_addr = options_.listenAddress;
    if (!socket_.bind(local)) {
        error = std::string("bind: ") + std::strerror(errno);
        return false;
    }
    return true;
}

sockaddr_in BoardServer::boundAddress() const
{
    return socket_.localAddress();
}

void BoardServer::run()
{
    while (!stopping) {
        const int waitMs = monitor_.streaming() ? kStreamTickMs : kIdlePollMs;
        // wait takes nanoseconds, hence the conversion.
        if (socket_.wait(waitMs * kNanosecondsPerMillisecond) == platform::UdpSocket::Wait::Readable)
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
        socklen_t fromLength = 0;
        const long n = socket_.receiveFrom(datagram, sizeof datagram, from, fromLength);
        // A negative count ends the drain.
        if (n < 0)
            return;
        if (injector_.dropIncoming(datagram, size_t(n)))
            continue;
        // Datagrams dropped above never change the peer; any that reaches the monitor does.
        peer_ = from;
        havePeer_ = true;
        send(monitor_.handle(datagram, size_t(n)));
    }
}

void BoardServer::send(std::vector<std::vector<uint8_t>> replies)
{
    // The injector may drop, alter or multiply the replies before they go out.
    for (const auto &reply : injector_.apply(std::move(replies)))
        socket_.sendTo(reply.data(), reply.size(), peer_);
}

}  // namespace boardsim
