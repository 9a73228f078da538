#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "boardrecovery/board_inbox.h"
#include "boardrecovery/board_outcome.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_host.h"
#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/main_thread_queue.h"
#include "boardrecovery/udp_socket.h"

namespace boardrecovery {

// What the sessions of one job share: the socket they send through, the owner and its queue,
// the job's abort request, and the call that tells the job a session's engine has ended.
struct BoardSessionContext {
    UdpSocket &socket;
    FlashJobOwner &owner;
    MainThreadQueue &mainThread;
    const std::atomic<bool> &terminated;
    std::function<void()> engineEnded;
};

// One board of a job: its engine on a thread of its own, with its own deadline, pacing and
// replies (handed over by the job, which reads the shared socket), so a silent, busy or failing
// board never holds up the others.
class BoardSession final : public FlashHost {
public:
    BoardSession(int index, const sockaddr_in &board, const BoardSessionContext &context, FlashBoard known);
    ~BoardSession() override;
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    // Starts the engine's thread on the operation; false when no thread could be had. With
    // verify, a write or restore that ended as asked is read back in a second operation.
    bool run(const std::string &path, FlashMode mode, bool verify = false);
    // After engineEnded: waits for the thread's return.
    void join();
    bool engineEnded() const { return engineEnded_.load(); }
    BoardInbox &inbox() { return inbox_; }
    const sockaddr_in &board() const { return board_; }

    // Any thread: the figures of the current transfer and phase wait.
    FlashProgress progressSnapshot() const;
    // Once the board's last line is logged: how it went.
    BoardOutcome outcome(uint32_t elapsedMs) const;

    // FlashHost (and the job's own lines for this board: header, socket, closing).
    void log(LogLevel level, const std::string &text) override;
    void send(const uint8_t *bytes, size_t count) override;
    void setDeadline(uint32_t ms) override;
    void clearDeadline() override;
    void phaseWait(uint32_t ms) override;
    void finish() override { finished_ = true; }
    bool pace() override;
    void progress(const FlashProgress &reported) override;
    std::tm localTime() override;

private:
    void execute(const std::string &path, FlashMode mode, bool verify);
    void serve();
    void verify(const std::string &path, FlashMode mode);
    bool endedAsAsked() const;
    void dispatch(const std::vector<uint8_t> &datagram);
    bool terminated() const { return context_.terminated.load(std::memory_order_relaxed); }

    const int index_;
    const sockaddr_in board_;
    const BoardSessionContext &context_;
    FlashEngine engine_;
    BoardInbox inbox_;
    std::thread thread_;
    std::atomic<bool> engineEnded_{false};
    bool finished_ = false;
    bool aborted_ = false;
    bool verifyAsked_ = false;
    bool deadlineArmed_ = false;
    long long deadlineNs_ = 0;
    long long paceNs_ = 0;  // when the last paced unit was due

    mutable std::mutex mutex_;  // what other threads read: figures, first error line
    FlashProgress snapshot_;
    long long waitEndNs_ = 0;
    std::string firstError_;
};

}  // namespace boardrecovery
