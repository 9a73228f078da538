#pragma once
// The UDP side of boardsim: one socket, the boot monitor, the faults on the wire and the pace
// of dump streams.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/boardsim/boot_monitor.h"
#include "tools/boardsim/fault_injector.h"
#include "tools/boardsim/simulator_options.h"

namespace boardsim {

class BoardServer {
public:
    explicit BoardServer(const SimulatorOptions &options);
    BoardServer(const BoardServer &) = delete;
    BoardServer &operator=(const BoardServer &) = delete;

    // Binds the socket; false with a message in error.
    bool open(std::string &error);
    sockaddr_in boundAddress() const;
    // Serves until SIGINT or SIGTERM.
    void run();

private:
    void receiveWaiting();
    void send(std::vector<std::vector<uint8_t>> replies);

    const SimulatorOptions options_;
    BootMonitor monitor_;
    FaultInjector injector_;
    platform::UdpSocket socket_;
    sockaddr_in peer_{};  // where the last request came from: replies and streams go there
    bool havePeer_ = false;
};

// Signals noted by the server's loop.
void installSignalHandlers();

}  // namespace boardsim
