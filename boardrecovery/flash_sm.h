#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_protocol/board_port.h"
#include "boardrecovery/board_outcome.h"
#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/main_thread_queue.h"

namespace boardrecovery {

// The receive buffer absorbs the burst of up to 8192 block acknowledgements or dump blocks of
// one board; a job over several boards asks for this much per board.
inline constexpr int kReceiveBufferBytes = 0x100000;

// What the owner fills in before it resumes a job.
struct FlashJobSettings {
    // IPv4 texts of the boards, each also the only sender accepted for its board. One operation
    // runs on each at once; with more than one, dump file names carry the board's address.
    std::vector<std::string> boards;
    std::string localAddress;       // empty: any local address (the form always leaves it empty)
    std::string filePath;           // image or dump file; the dump directory in modes 2 and 3
    FlashMode mode = MODE_COMPARE;  // a value outside the table is logged as unknown and ends the job
    bool verify = false;            // write, restore-am29, restore-nand: read back what was written
    // Ports default to the board's port on both sides. A loopback run against boardsim moves
    // them (the board side to the simulator's port, the local side to 0 = any free port).
    uint16_t boardPort = kBoardPort;
    uint16_t localPort = kBoardPort;
    int receiveBufferBytes = kReceiveBufferBytes;
    // The operator agreed to restore a dump known to be incomplete (see FlashBoard).
    bool restoreIncomplete = false;
    // Processor codes the boards reported in earlier operations, by address text.
    std::map<std::string, int> processorTypes;
};

// The job of one operation on one or more boards: opens the one socket they share, runs a flash
// engine per board on a thread of its own (the job's thread hands each board the datagrams it
// sends), closes the socket when the last board has ended, and makes the end-of-job call. Each
// board's log begins with the operation's header and the socket's opening lines and ends with
// one "=== Операция завершена"; the socket's closing lines come once, in the log of the board
// that ended last, when the socket really closes (a job on one board logs them as it always did). Log
// lines and end calls reach the owner through the queue's call(), i.e. synchronously on the
// owner's main thread.
//
// Life: construct (suspended), resume() once, terminate() to abort every board (any thread, any
// time), waitFor() on the main thread to wait for the end while serving the job's calls. The
// destructor terminates and waits if the job still runs. One job at a time per owner.
class CFlashSM {
public:
    CFlashSM(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread);
    ~CFlashSM();
    CFlashSM(const CFlashSM &) = delete;
    CFlashSM &operator=(const CFlashSM &) = delete;

    // Starts the job thread; false when the system would not start one (the job never runs).
    bool resume();
    // Abort request (Terminate): every board's engine aborts on its next loop pass.
    void terminate();
    bool terminated() const;
    // True once the job has made its end-of-job call (or was never resumed).
    bool finished() const;
    // Main thread: serve the job's calls until it has ended, then join the thread.
    void waitFor();

    int boardCount() const;
    // Snapshot of a board's current transfer and phase wait, from any thread, never waiting
    // for the job (active is false between transfers).
    FlashProgress progress(int board = 0) const;
    // From the board's end-of-board call on: how its operation went.
    BoardOutcome outcome(int board = 0) const;

private:
    class Job;
    std::unique_ptr<Job> job_;
    MainThreadQueue &mainThread_;
    std::thread thread_;
};

}  // namespace boardrecovery
