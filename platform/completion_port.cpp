/*
 * Turns epoll readiness into one completion queue: posted packets and finished receives land in
 * queue_, and wait hands them out one at a time. receiveFrom arms a socket's receive and tries it
 * at once; if nothing is there, it stays pending until wait sees the socket readable and performs
 * it. lock_ guards queue_ and sockets_ together, and performReceive expects it held.
 */
#include "platform/completion_port.h"

#include "platform/last_error.h"
#include "platform/tick_count.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kEventsPerWait = 16;

}  // namespace

CompletionPort::CompletionPort()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    // With either part missing, wakeWatched_ stays false and isOpen refuses every later call.
    if (epoll_ < 0 || !wake_.isOpen())
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_.fd();
    wakeWatched_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.fd(), &ev) == 0;
}

CompletionPort::~CompletionPort()
{
    if (epoll_ >= 0)
        close(epoll_);
}

bool CompletionPort::post(uint32_t bytes, uintptr_t key, Overlapped *overlapped)
{
    if (!isOpen())
        return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back({bytes, key, overlapped});
    }
    // Signalled only after the packet is queued, so a wake that wait clears is always followed by
    // its check of the queue.
    wake_.signal();
    return true;
}

bool CompletionPort::associate(int socket, uintptr_t key)
{
    if (!isOpen() || socket < 0)
        return false;
    // Edge-triggered: every arriving datagram wakes the waiter once. A receive posted
    // later tries the socket itself first, so no datagram waits for an edge that passed.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = socket;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &ev) != 0) {
        setLastError(errorFromErrno(errno));
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    Receive &r = sockets_[socket];
    r = Receive{};
    r.key = key;
    return true;
}

void CompletionPort::dissociate(int socket)
{
    if (!isOpen() || socket < 0)
        return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    std::lock_guard<std::mutex> guard(lock_);
    // Once the entry is erased, wait skips events already fetched for this descriptor and no
    // longer writes into the caller's buffers.
    sockets_.erase(socket);
}

bool CompletionPort::performReceive(int socket, Receive &receive)
{
    *receive.fromLength = sizeof(sockaddr_in);
    // MSG_TRUNC reports the datagram's real length, so an oversized one is told apart.
    const ssize_t n = recvfrom(socket, receive.buffer, receive.size, MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(receive.from), receive.fromLength);
    // Nothing to read: the receive stays pending for the next readiness edge seen in wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    Overlapped *ov = receive.overlapped;
    if (n < 0) {
        ov->error = errorFromErrno(errno);
        ov->bytes = 0;
    } else if (static_cast<size_t>(n) > receive.size) {
        ov->error = kErrorMessageSize;
        ov->bytes = static_cast<uint32_t>(receive.size);
    } else {
        ov->error = 0;
        ov->bytes = static_cast<uint32_t>(n);
    }
    receive.pending = false;
    // Queued without a wake: callers hold lock_ on the waiting thread, which checks the queue
    // before it sleeps.
    queue_.push_back({ov->bytes, receive.key, ov});
    return true;
}

bool CompletionPort::receiveFrom(int socket, Overlapped *overlapped, void *buffer, size_t size,
                                 sockaddr_in *from, socklen_t *fromLength)
{
    bool completed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = sockets_.find(socket);
        if (it == sockets_.end()) {
            setLastError(10038);
            return false;
        }
        Receive &r = it->second;
        r.overlapped = overlapped;
        r.buffer = buffer;
        r.size = size;
        r.from = from;
        r.fromLength = fromLength;
        r.pending = true;
        completed = performReceive(socket, r);
    }
    if (completed)
        return true;  // the waiter looks at the queue before it sleeps
    setLastError(kErrorIoPending);
    return false;
}

PortWait CompletionPort::wait(Completion &out, int timeoutMs)
{
    if (!isOpen())
        return PortWait::failed;
    const uint32_t start = tickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!queue_.empty()) {
                out = queue_.front();
                queue_.pop_front();
                return PortWait::completed;
            }
        }
        int remaining = -1;
        if (timeoutMs >= 0) {
            const uint32_t elapsed = tickCount() - start;
            // The unsigned tick difference keeps a counter wrap harmless. With timeoutMs 100 and
            // 40 elapsed, epoll_wait gets 60; past the deadline it gets 0 for one last poll.
            remaining = elapsed >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - int(elapsed);
        }
        epoll_event events[kEventsPerWait];
        const int n = epoll_wait(epoll_, events, kEventsPerWait, remaining);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setLastError(errorFromErrno(errno));
            return PortWait::failed;
        }
        // Only an empty poll at the deadline times out; other empty returns loop and wait again.
        if (n == 0 && remaining == 0) {
            setLastError(kErrorWaitTimeout);
            return PortWait::timedOut;
        }
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_.fd()) {
                // Draining the wake keeps it from firing again at once; the next turn of the loop
                // finds the posted packet.
                wake_.clear();
                continue;
            }
            auto it = sockets_.find(fd);
            if (it == sockets_.end() || !it->second.pending)
                continue;
            performReceive(fd, it->second);  // without data it keeps waiting for the next edge
        }
    }
}

}  // namespace platform
