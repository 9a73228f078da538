/*
 * Forwards the lock interface to qscrt_detail::recursive_lock and lets CAutoCriticalSection hold
 * any interface lock for its own lifetime.
 */
#include "qscrt/critsect.h"

void CCriticalSection::Enter()
{
    m_lock.lock();
}

void CCriticalSection::Leave()
{
    m_lock.unlock();
}

CAutoCriticalSection::CAutoCriticalSection(CCriticalSectionInterface &lock) : m_lock(&lock)
{
    m_lock->Enter();
}

CAutoCriticalSection::CAutoCriticalSection(CCriticalSectionInterface *lock) : m_lock(lock)
{
    m_lock->Enter();
}

CAutoCriticalSection::~CAutoCriticalSection()
{
    m_lock->Leave();
}
