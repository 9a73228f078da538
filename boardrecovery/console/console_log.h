#pragma once
#include <cstdio>
#include <string>

#include "boardrecovery/flash_job_owner.h"

namespace boardrecovery {

// "yyyy.mm.dd hh:nn:ss.zzz " of the local time now, as the form stamps its log lines.
std::string logTimeStamp();

// The console as a job's owner: prints every log line with its time stamp (coloured by level
// on a terminal) and a progress bar on a terminal; counts error-level lines.
class ConsoleLog : public FlashJobOwner {
public:
    ConsoleLog(FILE *out, bool terminal) : out_(out), terminal_(terminal) {}

    void addLogLine(LogLevel level, const std::string &text) override;
    void showProgress(const FlashProgress &progress) override;
    void endOfJob() override { ended_ = true; }

    int errorLines() const { return errors_; }
    bool ended() const { return ended_; }

private:
    void clearBar();

    FILE *out_;
    bool terminal_;
    bool barShown_ = false;
    int errors_ = 0;
    bool ended_ = false;
};

}  // namespace boardrecovery
