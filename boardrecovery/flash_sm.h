#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "boardrecovery/board_port.h"
#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/main_thread_queue.h"

namespace boardrecovery {

// The receive buffer absorbs the burst of up to 8192 block acknowledgements or dump blocks.
inline constexpr int kReceiveBufferBytes = 0x100000;

// What the owner fills in before it resumes a job.
struct FlashJobSettings {
    std::string boardAddress;  // IPv4 text of the board; also the only sender accepted
    std::string localAddress;  // empty: any local address (the form always leaves it empty)
    std::string filePath;      // image or dump file; the dump directory in modes 2 and 3
    int mode = 0;              // 0..10; any other value is logged as unknown and ends the job
    // Ports default to the board's port on both sides. A loopback run against boardsim moves
    // them (the board side to the simulator's port, the local side to 0 = any free port).
    uint16_t boardPort = kBoardPort;
    uint16_t localPort = kBoardPort;
    int receiveBufferBytes = kReceiveBufferBytes;
};

// The job thread of one operation: opens the socket, runs the flash engine until the
// operation ends or is aborted, closes the socket, logs "=== Операция завершена" and makes
// the end-of-job call. Log lines, progress and the end-of-job call reach the owner through
// the queue's call(), i.e. synchronously on the owner's main thread.
//
// Life: construct (suspended), resume() once, terminate() to abort (any thread, any time),
// waitFor() on the main thread to wait for the end while serving the job's calls. The
// destructor terminates and waits if the job still runs. One job at a time per owner.
class CFlashSM {
public:
    CFlashSM(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread);
    ~CFlashSM();
    CFlashSM(const CFlashSM &) = delete;
    CFlashSM &operator=(const CFlashSM &) = delete;

    // Starts the job thread; false when the system would not start one (the job never runs).
    bool resume();
    // Abort request (Terminate): the job aborts the engine on its next loop pass.
    void terminate();
    bool terminated() const;
    // True once the job has made its end-of-job call (or was never resumed).
    bool finished() const;
    // Main thread: serve the job's calls until it has ended, then join the thread.
    void waitFor();
    // Snapshot of the current transfer and phase wait, from any thread, never waiting for the
    // job (active is false between transfers).
    FlashProgress progress() const;
    // After the end: the board answered the compare with "different".
    bool imagesDiffer() const;

private:
    class Job;
    std::unique_ptr<Job> job_;
    MainThreadQueue &mainThread_;
    std::thread thread_;
};

}  // namespace boardrecovery
