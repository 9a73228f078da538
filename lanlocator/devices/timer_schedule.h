#pragma once
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

// When the next timer of the wheel comes due, so the completion thread can sleep
// until then instead of waking every tick. It shadows every arm, re-arm and cancel
// (all on the completion thread); a timer that fired simply passes its due tick.
class TimerSchedule {
public:
    void reset(size_t capacity);
    // The timer id runs at wheel tick dueTick (replacing what it had).
    void armed(int id, uint32_t dueTick);
    void cleared(int id);
    // Ticks from nowTick until the earliest armed timer is due; nullopt when none is.
    std::optional<uint32_t> ticksUntilNext(uint32_t nowTick);

private:
    struct Entry {
        uint32_t due;
        uint32_t serial;
        int id;
    };
    struct Later {
        bool operator()(const Entry &a, const Entry &b) const { return int32_t(a.due - b.due) > 0; }
    };

    std::vector<uint32_t> m_serials;  // per id; an entry counts while its serial is current
    std::priority_queue<Entry, std::vector<Entry>, Later> m_due;
    uint32_t m_nextSerial = 1;
};
