#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/log_level.h"

namespace boardrecovery {

// What the flash engine needs from the job that runs it. All calls come from the job thread.
class FlashHost {
public:
    virtual ~FlashHost() = default;
    // Appends a line to the operator's log; returns after it was added.
    virtual void log(LogLevel level, const std::string &text) = 0;
    // Sends one datagram to the board; a failure is the host's to report.
    virtual void send(const uint8_t *bytes, size_t count) = 0;
    // Arms the single phase deadline ms from now (replacing an armed one); 0 fires it at once.
    virtual void setDeadline(uint32_t ms) = 0;
    virtual void clearDeadline() = 0;
    // A phase wait of ms in all begins (its deadline is armed in slices); owners count it down.
    virtual void phaseWait(uint32_t ms) { (void)ms; }
    // The job leaves its loop after the current input.
    virtual void finish() = 0;
    // The pause of about one millisecond that paces data blocks; false when the operator is
    // aborting, so that the rest of the blocks is not sent.
    virtual bool pace() = 0;
    virtual void progress(const FlashProgress &progress) = 0;
    // Local time, for the names of dump files.
    virtual std::tm localTime() = 0;
};

}  // namespace boardrecovery
