#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wake_event.h"

namespace platform {

// Outcome of one asynchronous operation, filled in when it completes. Owners
// place it in front of a pointer to themselves so a dispatcher can find them.
struct Overlapped {
    uint32_t error = 0;  // last-error numbering; 0 on success
    uint32_t bytes = 0;
};

struct Completion {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    Overlapped *overlapped = nullptr;
};

enum class PortWait { completed, timedOut, failed };

// One queue of completions for one worker thread: packets posted by any thread
// and receives on associated datagram sockets, which the port performs itself
// when the socket becomes readable (epoll + eventfd underneath).
class CompletionPort {
public:
    CompletionPort();
    ~CompletionPort();
    CompletionPort(const CompletionPort &) = delete;
    CompletionPort &operator=(const CompletionPort &) = delete;

    bool isOpen() const { return epoll_ >= 0 && wakeWatched_; }

    // Queues a packet; safe from any thread.
    bool post(uint32_t bytes, uintptr_t key, Overlapped *overlapped);

    // Receives on this non-blocking datagram socket complete under the key.
    bool associate(int socket, uintptr_t key);
    void dissociate(int socket);

    // Starts the one receive of an associated socket into the caller's buffers,
    // which must stay valid until it completes. Called on the thread that waits. True when data was there at once
    // (the completion is queued all the same); false with last error 997 when the
    // receive is left pending, or with the socket's error.
    bool receiveFrom(int socket, Overlapped *overlapped, void *buffer, size_t size, sockaddr_in *from,
                     socklen_t *fromLength);

    // Waits up to timeoutMs (-1 for ever) for the next completion. A failed
    // receive is a completion too, with the error in its Overlapped.
    PortWait wait(Completion &out, int timeoutMs);

private:
    struct Receive {
        uintptr_t key = 0;
        Overlapped *overlapped = nullptr;
        void *buffer = nullptr;
        size_t size = 0;
        sockaddr_in *from = nullptr;
        socklen_t *fromLength = nullptr;
        bool pending = false;
    };

    // Tries the socket's receive now; false when it would block.
    bool performReceive(int socket, Receive &receive);

    int epoll_ = -1;
    WakeEvent wake_;
    bool wakeWatched_ = false;  // the epoll set watches wake_
    std::mutex lock_;
    std::deque<Completion> queue_;
    std::unordered_map<int, Receive> sockets_;
};

}  // namespace platform
