#include "lanlocator/devices/completion_thread.h"

#include "platform/last_error.h"

namespace threads {

completion_thread::~completion_thread()
{
    stop();
}

bool completion_thread::start()
{
    if (isStarted()) {
        platform::setLastError(1);
        return false;
    }
    m_port = std::make_unique<platform::CompletionPort>();
    if (!m_port->isOpen()) {
        const uint32_t error = platform::lastError();
        m_port.reset();
        platform::setLastError(error);
        return false;
    }
    if (!startThread()) {
        const uint32_t error = platform::lastError();
        m_port.reset();
        platform::setLastError(error);
        return false;
    }
    return true;
}

void completion_thread::stop()
{
    if (!m_port)
        return;
    if (isStarted()) {
        m_port->post(0, kStopKey, &m_stopMarker);
        join();
    }
    m_port.reset();
}

bool completion_thread::post(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped)
{
    return m_port && m_port->post(bytes, key, overlapped);
}

bool completion_thread::initialise()
{
    return m_port && m_port->isOpen();
}

bool completion_thread::onPacket(uint32_t, uintptr_t, platform::Overlapped *)
{
    return true;
}

int completion_thread::run()
{
    for (;;) {
        platform::Completion c;
        switch (m_port->wait(c, waitTime())) {
        case platform::PortWait::failed:
            return -1;
        case platform::PortWait::timedOut:
            onIdle();
            continue;
        case platform::PortWait::completed:
            break;
        }
        if (!c.overlapped)
            continue;
        if (c.overlapped == &m_stopMarker) {
            if (c.key == kStopKey)
                return 0;
            continue;
        }
        if (!onPacket(c.bytes, c.key, c.overlapped))
            return 0;
    }
}

}  // namespace threads
