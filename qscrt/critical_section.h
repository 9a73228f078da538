#pragma once

// Recursive locks: the owning thread may enter again; it must leave as often as it entered.

#include <pthread.h>

#include "qscrt/export.h"

#ifdef __cplusplus

class QSCRT_API CCriticalSectionInterface {
public:
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual ~CCriticalSectionInterface() = default;
};

class QSCRT_API CCriticalSection : public CCriticalSectionInterface {
public:
    CCriticalSection();
    ~CCriticalSection() override;
    CCriticalSection(const CCriticalSection &) = delete;
    CCriticalSection &operator=(const CCriticalSection &) = delete;

    void Enter() override;
    void Leave() override;

private:
    pthread_mutex_t mutex_;
};

// Enters the lock for the lifetime of the object.
class QSCRT_API CAutoCriticalSection {
public:
    explicit CAutoCriticalSection(CCriticalSectionInterface &lock);
    explicit CAutoCriticalSection(CCriticalSectionInterface *lock);
    ~CAutoCriticalSection();
    CAutoCriticalSection(const CAutoCriticalSection &) = delete;
    CAutoCriticalSection &operator=(const CAutoCriticalSection &) = delete;

private:
    CCriticalSectionInterface *lock_;
};

#endif
