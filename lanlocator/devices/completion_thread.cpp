/*
 * Runs a worker loop over a completion port that start creates before launching the thread and
 * stop destroys only after joining it, so run always has a port to wait on. stop ends the loop by
 * posting the stop marker under kStopKey. Other packets go to onPacket, each wait that times out
 * calls onIdle, and a failed wait ends the loop with -1.
 */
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
    port_ = std::make_unique<platform::CompletionPort>();
    if (!port_->isOpen()) {
        // The error is read before the reset and set again after it, so the caller sees the open
        // failure's error whatever destroying the port leaves behind.
        const uint32_t error = platform::lastError();
        port_.reset();
        platform::setLastError(error);
        return false;
    }
    if (!startThread()) {
        const uint32_t error = platform::lastError();
        port_.reset();
        platform::setLastError(error);
        return false;
    }
    return true;
}

void completion_thread::stop()
{
    if (!port_)
        return;
    if (isStarted()) {
        port_->post(0, kStopKey, &stopMarker_);
        join();
    }
    port_.reset();
}

bool completion_thread::post(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped)
{
    return port_ && port_->post(bytes, key, overlapped);
}

bool completion_thread::initialise()
{
    return port_ && port_->isOpen();
}

bool completion_thread::onPacket(uint32_t, uintptr_t, platform::Overlapped *)
{
    return true;
}

int completion_thread::run()
{
    for (;;) {
        platform::Completion c;
        switch (port_->wait(c, waitTime())) {
        case platform::PortWait::failed:
            return -1;
        case platform::PortWait::timedOut:
            onIdle();
            continue;
        case platform::PortWait::completed:
            break;
        }
        // A completion with no overlapped pointer is dropped and never passed to onPacket.
        if (!c.overlapped)
            continue;
        if (c.overlapped == &stopMarker_) {
            if (c.key == kStopKey)
                return 0;
            continue;
        }
        if (!onPacket(c.bytes, c.key, c.overlapped))
            return 0;
    }
}

}  // namespace threads
