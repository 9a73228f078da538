#pragma once

namespace platform {

// Lets any thread wake one that waits on a descriptor set (an eventfd). Signals
// before the wait are not lost; any number of them ends one wait.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Readable while signalled; wait on it with poll or epoll.
    int fd() const { return fd_; }
    // Any thread.
    void signal();
    // Takes back every signal so far; true when there was one.
    bool clear();

private:
    int fd_ = -1;
};

}  // namespace platform
