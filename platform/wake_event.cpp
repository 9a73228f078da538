#include "platform/wake_event.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeEvent::~WakeEvent()
{
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::signal()
{
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on failure.
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

bool WakeEvent::clear()
{
    uint64_t count = 0;
    return read(fd_, &count, sizeof count) == sizeof count;
}

}  // namespace platform
