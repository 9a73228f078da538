#pragma once
#include <cstdint>

// The usual process series of a Prometheus target, for the locator's own process.
struct ProcessSnapshot {
    bool valid = false;  // false where /proc could not be read: then no process series
    double cpuSeconds = 0;
    double startTimeSeconds = 0;  // Unix time
    uint64_t residentBytes = 0;
    uint64_t virtualBytes = 0;
    uint64_t openFds = 0;
    uint64_t maxFds = 0;
};

// Reads this process's figures from the kernel (/proc, getrusage, getrlimit).
ProcessSnapshot takeProcessSnapshot();
