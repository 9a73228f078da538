#pragma once
#include "zncp_lib/zncp.h"

namespace zncp {

// The host service record filled from a host type's static functions: send, timerStart,
// timerRestart and timerCancel always; memAlloc, memFree and keyLookup when the host has them
// (null otherwise).
template <class Host>
ZncpHostConfig hostConfigOf()
{
    ZncpHostConfig config{};
    config.size = sizeof config;
    config.send = &Host::send;
    config.timerStart = &Host::timerStart;
    config.timerRestart = &Host::timerRestart;
    config.timerCancel = &Host::timerCancel;
    if constexpr (requires { &Host::memAlloc; })
        config.memAlloc = &Host::memAlloc;
    if constexpr (requires { &Host::memFree; })
        config.memFree = &Host::memFree;
    if constexpr (requires { &Host::keyLookup; })
        config.keyLookup = &Host::keyLookup;
    return config;
}

}  // namespace zncp
