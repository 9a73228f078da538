#pragma once
// One emulated ZNCP device: answers requests addressed to its identifier, restarts on
// command (silent for a while, then back in the requested mode) and after a shutdown is
// silent for the same while, then back as it was (off for good with --never-return).
// Keeps one session per host, as a device does: a request with sequence 1 opens it (its
// stamp is the session's), every further request must carry that stamp and the next
// sequence number; a repeat of the last sequence is a retransmission and gets the same
// reply again. A final request ends the session; a restart forgets every session.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/zncpsim/device_profile.h"
#include "zncp_lib/packet_format.h"

namespace zncpsim {

class SimulatedDevice {
public:
    static constexpr uint16_t kTagControl = 0x30;
    static constexpr uint16_t kTagReconnect = 0x31;
    static constexpr uint8_t kStatusUnsupported = 1;

    SimulatedDevice(uint32_t deviceId, const DeviceProfile &profile);

    uint32_t deviceId() const { return deviceId_; }
    // Changed at run time by the control channel.
    DeviceProfile &profile() { return profile_; }
    // Reply to a request for this device from host (header and tag area readable); empty
    // when the device does not answer. note receives a line about state changes (restart,
    // shutdown); refusal receives why a request outside the host's session was dropped.
    std::vector<uint8_t> answer(const uint8_t *request, uint64_t host, uint64_t nowMs, std::string &note,
                                std::string &refusal);
    // The running mode, as "set 1 N" on the control channel changes it.
    void setRunningMode(uint8_t mode) { running_.mode = mode; }

    // Churn, only while the device runs (not during a command's restart); false otherwise.
    // Gone without a word for ms, its sessions kept, as when its cable is pulled:
    bool vanish(uint64_t nowMs, uint32_t ms);
    // Restarted on its own: silent for the restart time, sessions forgotten, back as it was.
    bool restart(uint64_t nowMs);
    // A vanished device, or one restarted by churn, answers again at once.
    void comeBack(uint64_t nowMs);

private:
    enum class Power { Running, Restarting, Away, Off };

    void updatePower(uint64_t nowMs, std::string &note);
    bool addPollTag(zncp::TagWriter &reply, uint16_t type) const;
    bool addControlAck(zncp::TagWriter &reply) const;
    bool addProbeReply(zncp::TagWriter &reply);
    void acceptControl(uint8_t command, uint64_t nowMs, std::string &note);
    std::vector<uint8_t> reply(const uint8_t *request, uint64_t nowMs, std::string &note);

    struct Session {
        uint32_t stamp = 0;
        uint16_t sequence = 0;  // of the last request answered
        std::vector<uint8_t> lastReply;
    };

    uint32_t deviceId_;
    DeviceProfile profile_;
    RunningMode running_;
    Power power_ = Power::Running;
    uint64_t backAtMs_ = 0;
    RunningMode requested_;
    bool shutDown_ = false;  // the last accepted command was a shutdown
    unsigned wrongModeProbesLeft_ = 0;
    std::map<uint64_t, Session> sessions_;  // by host (address and port)
};

}  // namespace zncpsim
