#pragma once
#include <cstdint>
#include <string>

#include "boardrecovery/log_level.h"

namespace boardrecovery {

// How far the current transfer is: an upload (image or dump part) or a dump part being read.
struct FlashProgress {
    enum Kind : uint8_t { Upload, Dump };
    Kind kind = Upload;
    uint32_t doneBlocks = 0;   // 1 KiB blocks acknowledged or received in the current part
    uint32_t totalBlocks = 0;  // blocks of the current part
    int part = 0;              // NAND part (0 for AM29 and images)
    int parts = 1;             // NAND restore: whole parts of the file; NAND dump: 4 (or more as read)
    bool active = false;       // a transfer is under way (upload or dump phase)
};

// The job's owner: the form or the console. The job thread reaches these only through
// MainThreadQueue::call, so every call below runs on the owner's main thread, one at a time,
// while the job thread waits for it (the form framework's Synchronize).
class FlashJobOwner {
public:
    virtual ~FlashJobOwner() = default;
    // One line of the operator's log, without time stamp (the owner adds it).
    virtual void addLogLine(LogLevel level, const std::string &text) = 0;
    // Transfer progress, at most every 100 ms and at the end of each part. The same figures can
    // be polled from any thread with CFlashSM::progress().
    virtual void showProgress(const FlashProgress &progress) { (void)progress; }
    // The job's last call; its "=== Операция завершена" line has already been logged.
    virtual void endOfJob() = 0;
};

}  // namespace boardrecovery
