#pragma once
#include <cstdio>
#include <string>

#include "boardrecovery/flash_job_owner.h"

namespace boardrecovery {

// "yyyy.mm.dd hh:nn:ss.zzz " of the local time now, as the form stamps its log lines.
std::string logTimeStamp();

// The console as a job's owner: prints every log line with its time stamp (coloured by level
// on a terminal) and a status line on a terminal; counts error-level lines.
class ConsoleLog : public FlashJobOwner {
public:
    ConsoleLog(FILE *out, bool terminal) : out_(out), terminal_(terminal) {}

    void addLogLine(LogLevel level, const std::string &text) override;
    void endOfJob() override { ended_ = true; }
    // The status line below the log (a terminal only): the transfer's bar, or the seconds left
    // of a long phase wait; cleared by figures that show neither.
    void showProgress(const FlashProgress &progress);

    int errorLines() const { return errors_; }
    bool ended() const { return ended_; }

private:
    void clearBar();

    FILE *out_;
    bool terminal_;
    std::string bar_;  // the status line shown now; empty when none
    int errors_ = 0;
    bool ended_ = false;
};

}  // namespace boardrecovery
