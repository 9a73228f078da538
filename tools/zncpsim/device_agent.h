#pragma once
// The UDP side of zncpsim: one socket, the emulated devices, fault injection and the log.
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/zncpsim/churn_schedule.h"
#include "tools/zncpsim/simulated_device.h"
#include "tools/zncpsim/simulator_options.h"

namespace zncpsim {

class DeviceAgent {
public:
    explicit DeviceAgent(const SimulatorOptions &options);
    DeviceAgent(const DeviceAgent &) = delete;
    DeviceAgent &operator=(const DeviceAgent &) = delete;

    // Binds the socket; false with a message in error.
    bool open(std::string &error);
    sockaddr_in boundAddress() const;
    // Serves until SIGINT or SIGTERM; SIGUSR1 toggles silence.
    void run();

private:
    struct PendingReply {
        std::vector<uint8_t> bytes;
        sockaddr_in to;
        uint32_t from;  // source address (network order); 0: the bound one
    };

    void receive(uint64_t nowMs);
    void readControlChannel();
    void applyCommand(const std::string &line);
    void handle(const uint8_t *datagram, unsigned length, const sockaddr_in &from, uint64_t nowMs);
    void schedule(const std::vector<uint8_t> &reply, const sockaddr_in &to, uint32_t source, uint64_t nowMs);
    void churn(uint64_t nowMs);
    void endChurn(uint64_t nowMs);
    void sendDue(uint64_t nowMs);
    void transmit(const PendingReply &reply);
    bool chance(unsigned percent);
    void log(const std::string &line) const;
    // Counts and logs a request that is not answered because it breaks the protocol.
    void drop(unsigned &counter, const std::string &from, const std::string &why);
    std::string dropSummary() const;

    // Requests dropped: malformed header, wrong trailer, outside the host's session.
    struct Drops {
        unsigned header = 0;
        unsigned trailer = 0;
        unsigned session = 0;
    };

    SimulatorOptions options_;
    std::vector<SimulatedDevice> devices_;
    platform::UdpSocket socket_;
    std::mt19937 random_;
    std::multimap<uint64_t, PendingReply> pending_;
    bool stdinOpen_ = false;
    std::string stdinText_;
    Drops drops_;
    ChurnSchedule churn_;
    size_t churnPhase_ = SIZE_MAX;     // the phase last announced
    std::vector<uint32_t> replyFrom_;  // per device: where it has moved to; 0: not moved
    unsigned moves_ = 0;
    unsigned vanished_ = 0;
    unsigned restarted_ = 0;
};

// Signals noted by the agent's loop.
void installSignalHandlers();

}  // namespace zncpsim
