#include "lanlocator/devices/x_thread.h"

#include "platform/last_error.h"

#include <system_error>

XThread::~XThread()
{
    join();
}

bool XThread::startThread()
{
    if (m_thread.joinable()) {
        platform::setLastError(1);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        m_start = Start::pending;
        m_startError = 0;
    }
    try {
        m_thread = std::thread(&XThread::body, this);
    } catch (const std::system_error &e) {
        platform::setLastError(platform::errorFromErrno(e.code().value()));
        return false;
    }
    std::unique_lock<std::mutex> lock(m_startLock);
    m_started.wait(lock, [this] { return m_start != Start::pending; });
    if (m_start == Start::refused) {
        const uint32_t error = m_startError;
        lock.unlock();
        join();
        platform::setLastError(error);
        return false;
    }
    return true;
}

void XThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
    m_threadId = {};
}

void XThread::body()
{
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        m_threadId = std::this_thread::get_id();
    }
    const bool initialised = initialise();
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        m_start = initialised ? Start::running : Start::refused;
        m_startError = platform::lastError();
    }
    if (!initialised) {
        m_exitCode = exit(0);
        m_started.notify_all();
        return;
    }
    m_started.notify_all();
    m_exitCode = exit(run());
}
