#include "qscrt/x_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

namespace indep {

struct thread_record {
    pthread_t system;
    indep::thread *owner;
    void *result = nullptr;
    std::atomic<int> references{2};  // the starter and the running thread
};

namespace {

void release(thread_record *record)
{
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete record;
}

void *thread_entry(void *argument)
{
    auto *record = static_cast<thread_record *>(argument);
    record->result = record->owner->run();
    release(record);
    return nullptr;
}

bool close_fd(int &fd)
{
    if (fd < 0)
        return false;
    ::close(fd);
    fd = -1;
    return true;
}

}  // namespace

thread::~thread()
{
    thread::destroy();
}

bool thread::create()
{
    if (m_record)
        return false;
    auto *record = new thread_record;
    record->owner = this;
    if (pthread_create(&record->system, nullptr, thread_entry, record) != 0) {
        delete record;
        return false;
    }
    m_record = record;
    return true;
}

bool thread::destroy()
{
    if (!m_record)
        return false;
    pthread_detach(m_record->system);
    release(m_record);
    m_record = nullptr;
    return true;
}

bool thread::join(void **result)
{
    if (!m_record)
        return false;
    if (pthread_join(m_record->system, nullptr) != 0)
        return false;
    if (result)
        *result = m_record->result;
    release(m_record);
    m_record = nullptr;
    return true;
}

void *thread::run()
{
    return nullptr;
}

event::~event()
{
    event::close();
}

bool event::create()
{
    if (m_fd >= 0) {
        errno = EPERM;
        return false;
    }
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_fd >= 0;
}

bool event::close()
{
    return close_fd(m_fd);
}

bool event::signal()
{
    if (m_fd < 0)
        return false;
    uint64_t one = 1;
    return ::write(m_fd, &one, sizeof one) == sizeof one;
}

bool event::reset()
{
    if (m_fd < 0)
        return false;
    uint64_t value;
    while (::read(m_fd, &value, sizeof value) == sizeof value) {
    }
    return true;
}

bool event::wait(int timeout_ms)
{
    if (m_fd < 0)
        return false;
    for (;;) {
        pollfd entry = {m_fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Reading resets the event; another waiter may have been first.
        uint64_t value;
        if (::read(m_fd, &value, sizeof value) == sizeof value)
            return true;
        if (timeout_ms == 0)
            return false;
    }
}

pipe::~pipe()
{
    pipe::closeread();
    pipe::closewrite();
}

bool pipe::create(uint32_t size_hint)
{
    if (m_read >= 0 || m_write >= 0)
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    if (size_hint)
        fcntl(ends[1], F_SETPIPE_SZ, int(size_hint));  // a hint: the system may refuse
    m_read = ends[0];
    m_write = ends[1];
    return true;
}

bool pipe::close()
{
    closeread();
    closewrite();
    return true;
}

int pipe::read(void *buffer, uint32_t count)
{
    if (m_read < 0)
        return -1;
    ssize_t n;
    do {
        n = ::read(m_read, buffer, count);
    } while (n < 0 && errno == EINTR);
    return int(n);
}

int pipe::write(const void *buffer, uint32_t count)
{
    if (m_write < 0)
        return -1;
    ssize_t n;
    do {
        n = ::write(m_write, buffer, count);
    } while (n < 0 && errno == EINTR);
    return int(n);
}

bool pipe::closeread()
{
    return close_fd(m_read);
}

bool pipe::closewrite()
{
    return close_fd(m_write);
}

}  // namespace indep
