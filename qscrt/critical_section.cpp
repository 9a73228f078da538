/*
 * Wraps a recursive pthread mutex behind the lock interface; CAutoCriticalSection enters any
 * interface lock on construction and leaves it on destruction.
 */
#include "qscrt/critical_section.h"

CCriticalSection::CCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

CCriticalSection::~CCriticalSection()
{
    pthread_mutex_destroy(&mutex_);
}

void CCriticalSection::Enter()
{
    pthread_mutex_lock(&mutex_);
}

void CCriticalSection::Leave()
{
    pthread_mutex_unlock(&mutex_);
}

CAutoCriticalSection::CAutoCriticalSection(CCriticalSectionInterface &lock) : lock_(&lock)
{
    lock_->Enter();
}

// The pointer must be non-null, since it is used here and again in the destructor.
CAutoCriticalSection::CAutoCriticalSection(CCriticalSectionInterface *lock) : lock_(lock)
{
    lock_->Enter();
}

CAutoCriticalSection::~CAutoCriticalSection()
{
    lock_->Leave();
}
