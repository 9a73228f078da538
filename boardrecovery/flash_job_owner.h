#pragma once
#include <cstdint>
#include <string>

#include "boardrecovery/log_level.h"

namespace boardrecovery {

// Phase waits longer than this (a write, restore or erase) are counted down for the operator.
inline constexpr uint32_t kLongWaitMs = 5000;

// How far the current transfer is: an upload (image or dump part) or a dump part being read;
// between transfers, how long the board has left to answer.
struct FlashProgress {
    enum Kind : uint8_t { Upload, Dump };
    Kind kind = Upload;
    uint32_t doneBlocks = 0;   // 1 KiB blocks acknowledged or received in the current part
    uint32_t totalBlocks = 0;  // blocks of the current part
    int part = 0;              // NAND part (0 for AM29 and images)
    int parts = 1;             // NAND restore: whole parts of the file; NAND dump: 4 (or more as read)
    bool active = false;       // a transfer is under way (upload or dump phase)
    bool verifying = false;    // the transfer reads back what the operation wrote
    uint32_t waitTotalMs = 0;  // the current phase wait in all; 0 when none is armed
    uint32_t waitLeftMs = 0;   // what is left of it when the figures were taken

    bool countsDown() const { return !active && waitTotalMs > kLongWaitMs; }
};

// The job's owner: the form or the console. Progress is not pushed: the owner polls
// CFlashSM::progress(), so showing it never holds up the job's sending. The job's threads reach
// these only through MainThreadQueue::call, so every call below runs on the owner's main thread,
// one at a time, while the calling thread waits for it (the form framework's Synchronize).
// Boards are numbered in the order the owner gave their addresses.
class FlashJobOwner {
public:
    virtual ~FlashJobOwner() = default;
    // One line of a board's log, without time stamp (the owner adds it).
    virtual void addLogLine(int board, LogLevel level, const std::string &text) = 0;
    // A board's last call; its "=== Операция завершена" line has been logged and its outcome is set.
    virtual void endOfBoard(int board) { (void)board; }
    // The job's last call, once every board has ended.
    virtual void endOfJob() = 0;
};

}  // namespace boardrecovery
