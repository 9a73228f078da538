#include "lanlocator/devices/timer_schedule.h"

void TimerSchedule::reset(size_t capacity)
{
    m_serials.assign(capacity, 0);
    m_due = {};
}

void TimerSchedule::armed(int id, uint32_t dueTick)
{
    if (id < 0 || size_t(id) >= m_serials.size())
        return;
    m_serials[size_t(id)] = m_nextSerial;
    m_due.push({dueTick, m_nextSerial++, id});
}

void TimerSchedule::cleared(int id)
{
    if (id >= 0 && size_t(id) < m_serials.size())
        m_serials[size_t(id)] = 0;
}

std::optional<uint32_t> TimerSchedule::ticksUntilNext(uint32_t nowTick)
{
    // Entries of cancelled or re-armed timers, and of timers that ran at or before
    // nowTick, are dropped as they come to the top.
    while (!m_due.empty()) {
        const Entry &top = m_due.top();
        const bool current = m_serials[size_t(top.id)] == top.serial;
        if (current && int32_t(top.due - nowTick) > 0)
            return top.due - nowTick;
        m_due.pop();
    }
    return std::nullopt;
}
