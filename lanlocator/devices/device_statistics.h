#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Running totals of one device for monitoring. Part of the device record and guarded by
// its lock; fixed in size, so a reader copies it whole and formats it outside the lock.
struct DeviceStatistics {
    // Distinct (command, result) pairs kept per device. Results are the switch library's
    // codes and the device's status bytes, so a handful in practice; should a device report
    // more, the last slot counts the rest, so the exported series stay bounded. Slots
    // [0, outcomeCount) hold pairs; the last slot is the overflow.
    static constexpr size_t kMaxCommandOutcomes = 16;

    struct CommandOutcome {
        const char *command = nullptr;  // a command literal; null in the overflow slot
        int result = 0;
        uint64_t count = 0;
    };

    uint64_t stateChanges = 0;
    int64_t lastReportMs = 0;  // Unix time of the last parameter report in ms; 0: none yet
    std::array<CommandOutcome, kMaxCommandOutcomes> outcomes{};
    size_t outcomeCount = 0;

    // A command ended with this result (0 success).
    void countCommandEnd(const char *command, int result);
    // Now as Unix time in ms.
    static int64_t unixTimeMs();
};
