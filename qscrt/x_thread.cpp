// The locator's worker thread (XThread) runs on this thread class. The events stay the
// library's own: its installed header cannot show the programs' platform layer.
#include "qscrt/x_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

namespace indep {

// Shared by the thread object and the running thread; whichever drops the last reference deletes
// it, so either side may finish first.
struct thread_record {
    pthread_t system;
    indep::thread *owner;
    void *result = nullptr;
    std::atomic<int> references{2};  // the starter and the running thread
};

namespace {

// The acq_rel ordering makes the other side's writes, such as result, visible to whoever deletes
// the record.
void release(thread_record *record)
{
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete record;
}

void *thread_entry(void *argument)
{
    auto *record = static_cast<thread_record *>(argument);
    // The result is stored before this thread's reference is dropped, while the record is surely
    // alive.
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
    if (record_)
        return false;
    // record_ is set only after pthread_create succeeds; on failure no thread holds the record, so
    // it is deleted here.
    auto *record = new thread_record;
    record->owner = this;
    if (const int error = pthread_create(&record->system, nullptr, thread_entry, record); error != 0) {
        delete record;
        errno = error;  // the caller's report names the system's reason
        return false;
    }
    record_ = record;
    return true;
}

bool thread::destroy()
{
    if (!record_)
        return false;
    pthread_detach(record_->system);
    release(record_);
    record_ = nullptr;
    return true;
}

bool thread::join(void **result)
{
    if (!record_)
        return false;
    // Once joined, the running thread has already released, so the release below deletes the
    // record.
    if (pthread_join(record_->system, nullptr) != 0)
        return false;
    if (result)
        *result = record_->result;
    release(record_);
    record_ = nullptr;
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
    if (fd_ >= 0) {
        errno = EPERM;
        return false;
    }
    // Non-blocking eventfd counter: signal adds 1 and one read returns the whole count and zeroes
    // it, so several signals before a wait wake a single waiter once.
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

bool event::close()
{
    return close_fd(fd_);
}

bool event::signal()
{
    if (fd_ < 0)
        return false;
    uint64_t one = 1;
    return ::write(fd_, &one, sizeof one) == sizeof one;
}

bool event::reset()
{
    if (fd_ < 0)
        return false;
    uint64_t value;
    // Reads until the non-blocking read fails, leaving the counter at 0.
    while (::read(fd_, &value, sizeof value) == sizeof value) {
    }
    return true;
}

bool event::wait(int timeout_ms)
{
    if (fd_ < 0)
        return false;
    for (;;) {
        pollfd entry = {fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Reading resets the event; another waiter may have been first.
        uint64_t value;
        if (::read(fd_, &value, sizeof value) == sizeof value)
            return true;
        // With timeout 0, losing the read to another waiter gives false; other timeouts poll again
        // with the full timeout.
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
    if (read_ >= 0 || write_ >= 0)
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // The result of F_SETPIPE_SZ is not checked; the pipe stands either way.
    if (size_hint)
        fcntl(ends[1], F_SETPIPE_SZ, int(size_hint));  // a hint: the system may refuse
    read_ = ends[0];
    write_ = ends[1];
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
    if (read_ < 0)
        return -1;
    ssize_t n;
    do {
        n = ::read(read_, buffer, count);
    } while (n < 0 && errno == EINTR);
    // Any other read error gives -1; 0 means every write end is closed.
    return int(n);
}

int pipe::write(const void *buffer, uint32_t count)
{
    if (write_ < 0)
        return -1;
    ssize_t n;
    do {
        n = ::write(write_, buffer, count);
    } while (n < 0 && errno == EINTR);
    return int(n);
}

bool pipe::closeread()
{
    return close_fd(read_);
}

bool pipe::closewrite()
{
    return close_fd(write_);
}

}  // namespace indep
