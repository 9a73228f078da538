#pragma once
#include <cstdint>

#include "zncp_switches/parameter_report.h"

namespace zncph {

inline constexpr uint16_t kNoTimer = 0xFFFF;
inline constexpr int kNoSession = -1;

enum class Mode : uint32_t {
    Polling = 1,
    Command = 2,   // restart: acknowledgement, then probing until the device is back
    Shutdown = 3,  // command 0: done once acknowledged
};

// Which begin/tag/end handlers receive the device's replies.
enum class Handlers : uint8_t { Polling, Control, Reconnect };

// In polling: the last poll opened a session or was answered (NewOrAnswered), or a poll
// in an open session is still unanswered (Unanswered). In control modes: the command's progress.
enum Phase : uint32_t {
    kPhaseUnanswered = 0,
    kPhaseNewOrAnswered = 1,
    kPhaseCommandSent = 0,
    kPhaseAcknowledged = 1,
    kPhaseBack = 2,
};

struct DeviceEntry {
    uint32_t deviceId = 0;  // 0: free
    uint8_t key[16] = {};
    uint32_t address = 0;  // network byte order, as the host gave it
    uint16_t port = 0;     // stored only: the destination port is the protocol's
    uintptr_t deviceTag = 0;
    uintptr_t controlTag = 0;
    int session = kNoSession;
    uint32_t period = 0;
    uint16_t timer = kNoTimer;
    Handlers handlers = Handlers::Polling;
    ParameterReport parameters;
    Mode mode = Mode::Polling;
    uint32_t phase = kPhaseUnanswered;

    uint32_t command = 0;
    uint32_t commandFlag = 0;
    uint32_t reconnectFlag = 0;
    uint32_t reconnectDelay = 0;
    uint32_t deadline = 0;
    uint16_t deadlineTimer = kNoTimer;
    bool acknowledged = false;  // the current command got a positive acknowledgement
    bool refused = false;       // ... or a negative one, already reported

    bool inUse() const { return deviceId != 0; }
};

}  // namespace zncph
