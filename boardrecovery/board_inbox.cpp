/*
 * Implements the per-board inbox. push appends a datagram under the mutex, and only notifies while
 * the engine waits for data. waitUntil blocks until the deadline, a wake or, when asked, a waiting
 * datagram. wake sets a flag that is never cleared, so it ends every later wait as well.
 */
#include "boardrecovery/board_inbox.h"

#include <chrono>
#include <utility>

namespace boardrecovery {

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BoardInbox::push(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(bytes, bytes + size);
    if (waitingForData_)
        changed_.notify_one();
}

std::deque<std::vector<uint8_t>> BoardInbox::takeAll()
{
    std::lock_guard lock(mutex_);
    return std::exchange(datagrams_, {});
}

BoardInbox::Wait BoardInbox::waitUntil(long long untilNs, bool forData)
{
    // untilNs comes from monotonicNs, which counts from steady_clock's epoch, so it converts
    // straight back to a time point.
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(untilNs)};
    std::unique_lock lock(mutex_);
    waitingForData_ = forData;
    changed_.wait_until(lock, until, [&] { return woken_ || (forData && !datagrams_.empty()); });
    waitingForData_ = false;
    if (woken_)
        return Wait::Woken;
    return forData && !datagrams_.empty() ? Wait::Datagram : Wait::TimedOut;
}

void BoardInbox::wake()
{
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

}  // namespace boardrecovery
