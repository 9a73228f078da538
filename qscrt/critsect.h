#pragma once

// Recursive locks: the owning thread may enter again; it must leave as often as it entered.

#include "qscrt/export.h"
#include "qscrt/recursive_lock.h"

#ifdef __cplusplus

class QSCRT_API CCriticalSectionInterface {
public:
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    virtual ~CCriticalSectionInterface() = default;
};

class QSCRT_API CCriticalSection : public CCriticalSectionInterface {
public:
    CCriticalSection() = default;
    ~CCriticalSection() override = default;
    CCriticalSection(const CCriticalSection &) = delete;
    CCriticalSection &operator=(const CCriticalSection &) = delete;

    void Enter() override;
    void Leave() override;

    // The same lock without the virtual call, for the library's own hot paths.
    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }

private:
    qscrt_detail::recursive_lock m_lock;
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
    CCriticalSectionInterface *m_lock;
};

#endif
