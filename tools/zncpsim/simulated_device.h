#pragma once
// One emulated ZNCP device: answers requests addressed to its identifier, restarts on
// command (silent for a while, then back in the requested mode) and stays off after shutdown.
// Stateless towards sessions: every request is answered by echoing its identifier,
// session stamp and sequence, so retransmissions are answered again.
#include <cstdint>
#include <string>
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
    // Reply to a request for this device (header and tag area readable); empty when the device does not answer.
    // note receives a line about state changes (restart, shutdown), else stays empty.
    std::vector<uint8_t> answer(const uint8_t *request, uint64_t nowMs, std::string &note);

private:
    enum class Power { Running, Restarting, Off };

    void updatePower(uint64_t nowMs, std::string &note);
    bool addPollTag(zncp::TagWriter &reply, uint16_t type) const;
    bool addControlAck(zncp::TagWriter &reply) const;
    bool addProbeReply(zncp::TagWriter &reply);
    void acceptControl(uint8_t command, uint64_t nowMs, std::string &note);

    uint32_t deviceId_;
    DeviceProfile profile_;
    RunningMode running_;
    Power power_ = Power::Running;
    uint64_t backAtMs_ = 0;
    RunningMode requested_;
    bool shutDown_ = false;  // the last accepted command was a shutdown
    unsigned wrongModeProbesLeft_ = 0;
};

}  // namespace zncpsim
