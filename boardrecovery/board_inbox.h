#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace boardrecovery {

// The datagrams one board has sent, handed from the thread that reads the shared socket to the
// thread of that board's engine. Waits are bounded by a monotonic time in nanoseconds.
class BoardInbox {
public:
    enum class Wait { Datagram, Woken, TimedOut };

    // Reading thread: one datagram of this board.
    void push(const uint8_t *bytes, size_t size);
    // Engine thread: everything waiting, oldest first.
    std::deque<std::vector<uint8_t>> takeAll();
    // Engine thread: until a datagram waits (only when forData), wake() was called, or untilNs.
    // A pause between blocks does not wait for data, so acknowledgements never wake it.
    Wait waitUntil(long long untilNs, bool forData);
    // Any thread: ends this and every later wait with Woken (an abort).
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> datagrams_;
    bool woken_ = false;
    bool waitingForData_ = false;
};

// The steady clock in nanoseconds, the time base of every wait of a job.
long long monotonicNs();

}  // namespace boardrecovery
