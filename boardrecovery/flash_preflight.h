#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board_protocol/board_port.h"
#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"
#include "boardrecovery/restore_check.h"

namespace boardrecovery {

// What the operator asked for, as either front end gathered it.
struct FlashRequest {
    FlashMode mode = MODE_COMPARE;
    std::vector<std::string> boards;  // usable addresses, in the order given
    std::string imagePath;            // image or dump file; empty when none was chosen
    std::string dumpDirectory;        // where dumps go; empty: the current directory
    bool verify = false;              // read back what a write or restore wrote, where the mode can
    bool restoreIncomplete = false;   // the operator already agreed to restore an incomplete dump
    // What boards reported of their processor in earlier operations, by address.
    std::map<std::string, int> processorTypes;
    std::string localAddress;
    uint16_t localPort = kBoardPort;
    uint16_t boardPort = kBoardPort;
};

// One thing that stands against the request, or that the operator should know before it starts.
struct PreflightFinding {
    enum Kind : uint8_t {
        MissingImage,       // the mode needs an image or dump file and none was chosen
        OversizedImage,     // longer than the mode's limit: refused before any job
        IncompleteDump,     // a restore from a dump not known to be whole: only when agreed
        ProcessorMismatch,  // the image's name gives another processor than a board reported
    };
    Kind kind;
    std::string text;
    std::string ifGoneOn;  // IncompleteDump: what the restore does when it goes on anyway
};

// The checks both front ends make before a job, and the job's settings.
struct Preflight {
    std::vector<PreflightFinding> findings;  // in the order above
    std::string_view confirmation;           // the mode's question; empty when it asks none
    FlashJobSettings settings;

    // The first finding of a kind; nullptr when there is none.
    const PreflightFinding *find(PreflightFinding::Kind kind) const;
    bool has(PreflightFinding::Kind kind) const { return find(kind) != nullptr; }
};

// Checks the image against the mode's size limit and the boards' known processors, the dump
// for completeness, and assembles the settings: the dump directory (with its trailing '/') for
// dumps, the image for the rest.
Preflight preflight(const FlashRequest &request);

// The refusal of an image over the mode's limit; the console and the form say it alike.
std::string oversizedImageText(long long size, long long limit);

// Resumes the job; when the system will not give it a thread, says so in the first board's log.
bool startFlashJob(CFlashSM &job, FlashJobOwner &owner);

}  // namespace boardrecovery
