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
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0 || !m_wake.isOpen())
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake.fd();
    m_wakeWatched = epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake.fd(), &ev) == 0;
}

CompletionPort::~CompletionPort()
{
    if (m_epoll >= 0)
        close(m_epoll);
}

bool CompletionPort::post(uint32_t bytes, uintptr_t key, Overlapped *overlapped)
{
    if (!isOpen())
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back({bytes, key, overlapped});
    }
    m_wake.signal();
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
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket, &ev) != 0) {
        setLastError(errorFromErrno(errno));
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Receive &r = m_sockets[socket];
    r = Receive{};
    r.key = key;
    return true;
}

void CompletionPort::dissociate(int socket)
{
    if (!isOpen() || socket < 0)
        return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr);
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets.erase(socket);
}

bool CompletionPort::performReceive(int socket, Receive &receive)
{
    *receive.fromLength = sizeof(sockaddr_in);
    // MSG_TRUNC reports the datagram's real length, so an oversized one is told apart.
    const ssize_t n = recvfrom(socket, receive.buffer, receive.size, MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(receive.from), receive.fromLength);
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
    m_queue.push_back({ov->bytes, receive.key, ov});
    return true;
}

bool CompletionPort::receiveFrom(int socket, Overlapped *overlapped, void *buffer, size_t size,
                                 sockaddr_in *from, socklen_t *fromLength)
{
    bool completed = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_sockets.find(socket);
        if (it == m_sockets.end()) {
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
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_queue.empty()) {
                out = m_queue.front();
                m_queue.pop_front();
                return PortWait::completed;
            }
        }
        int remaining = -1;
        if (timeoutMs >= 0) {
            const uint32_t elapsed = tickCount() - start;
            remaining = elapsed >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - int(elapsed);
        }
        epoll_event events[kEventsPerWait];
        const int n = epoll_wait(m_epoll, events, kEventsPerWait, remaining);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setLastError(errorFromErrno(errno));
            return PortWait::failed;
        }
        if (n == 0 && remaining == 0) {
            setLastError(kErrorWaitTimeout);
            return PortWait::timedOut;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake.fd()) {
                m_wake.clear();
                continue;
            }
            auto it = m_sockets.find(fd);
            if (it == m_sockets.end() || !it->second.pending)
                continue;
            performReceive(fd, it->second);  // without data it keeps waiting for the next edge
        }
    }
}

}  // namespace platform
