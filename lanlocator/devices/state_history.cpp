#include "lanlocator/devices/state_history.h"

void StateHistory::add(int64_t unixMs, int state)
{
    m_ring[m_next] = {unixMs, state};
    m_next = (m_next + 1) % kCapacity;
    if (m_count < kCapacity)
        ++m_count;
}

std::vector<StateHistory::Change> StateHistory::changes() const
{
    std::vector<Change> out;
    out.reserve(m_count);
    const size_t first = m_count < kCapacity ? 0 : m_next;
    for (size_t i = 0; i < m_count; ++i)
        out.push_back(m_ring[(first + i) % kCapacity]);
    return out;
}
