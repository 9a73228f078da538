#pragma once
#include "zncp_switches/parameter_block.h"

#include <cstdint>

class CDeviceRecord;

// The demo device (factory number 100), which the manager plays itself instead of giving it
// to the switch library. Registered it does not answer; after its time-out it connects for
// kConnectMs and is online for kOnlineSeconds, reporting its parameters, then it falls silent
// again, and so round. It takes every command at once and carries it out in kCommandMs.
// The manager applies what these steps say: the timer to start, the state to enter, the
// acceptance and report to store.
class CDemoDevice {
public:
    static constexpr uint32_t kConnectMs = 5000;
    static constexpr uint32_t kOnlineSeconds = 30;
    static constexpr uint32_t kCommandMs = 10000;

    // The acceptance of a command as the switch library reports one: {size, result, deadline ms}.
    struct Acceptance {
        uint32_t words[3];
    };
    static Acceptance commandAccepted();

    // Entering `state`, under the record's lock: the ticks until timer 0 is to fire, or 0
    // when it is not started.
    static uint32_t enterState(CDeviceRecord &record, int state);
    // Timer 0 fired, under the record's lock: the state to enter, or -1 while it stays.
    static int nextState(const CDeviceRecord &record);
    // What it reports on coming online after `command` (the pending command, or null): its
    // device mode is the one that command restarts it in.
    static zncph::ParameterBlock report(const char *command);
};
