/*
 * Tallies command outcomes per (command, result) pair and gives the wall clock as Unix
 * milliseconds.
 */
#include "lanlocator/devices/device_statistics.h"

#include <chrono>

void DeviceStatistics::countCommandEnd(const char *command, int result)
{
    for (size_t i = 0; i < outcomeCount; ++i) {
        CommandOutcome &o = outcomes[i];
        // Commands match by pointer identity, so each literal counts as one command.
        if (o.command == command && o.result == result) {
            ++o.count;
            return;
        }
    }
    // New pairs fill slots 0 to 14; from the sixteenth distinct pair on, every new pair counts in
    // slot 15.
    if (outcomeCount + 1 < kMaxCommandOutcomes) {
        outcomes[outcomeCount++] = {command, result, 1};
        return;
    }
    ++outcomes[kMaxCommandOutcomes - 1].count;  // the overflow slot keeps command null
}

int64_t DeviceStatistics::unixTimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
