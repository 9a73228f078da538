#pragma once
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "boardrecovery/flash_job_owner.h"

namespace boardrecovery {

// "yyyy.mm.dd hh:nn:ss.zzz " of the local time now, as the form stamps its log lines.
// The wall clock as local time with its milliseconds, read once for both stamps' formats.
struct LocalClockReading {
    std::tm time{};
    int millis = 0;
};
LocalClockReading readLocalClock();

std::string logTimeStamp();

// The console as a job's owner: prints every log line with its time stamp (coloured by level
// on a terminal) and, on a terminal, a status line per board below the log; counts error-level
// lines. With several boards each line begins with its board's address.
class ConsoleLog : public FlashJobOwner {
public:
    static constexpr size_t kAddressWidth = 15;  // "255.255.255.255"

    ConsoleLog(FILE *out, bool terminal, std::vector<std::string> boards = {});

    void addLogLine(int board, LogLevel level, const std::string &text) override;
    void endOfBoard(int board) override;
    void endOfJob() override { ended_ = true; }
    // The status lines below the log (a terminal only), one per board: the transfer's bar, or
    // the seconds left of a long phase wait; cleared by figures that show neither.
    void showProgress(const std::vector<FlashProgress> &boards);
    void showProgress(const FlashProgress &progress) { showProgress(std::vector<FlashProgress>{progress}); }
    // The terminal's size (0 when unknown). When it has fewer rows than a line per board and one
    // for the log, the status block packs the boards into a few lines instead of scrolling.
    void setTerminalSize(int rows, int columns)
    {
        rows_ = rows;
        columns_ = columns;
    }

    int errorLines() const { return errors_; }
    bool ended() const { return ended_; }

private:
    void clearBar();
    void drawBar();
    std::string prefix(int board) const;
    std::vector<std::string> compactBlock(const std::vector<FlashProgress> &boards) const;

    FILE *out_;
    bool terminal_;
    std::vector<std::string> boards_;  // addresses; the prefix is used with more than one
    std::vector<bool> boardEnded_;
    std::vector<std::string> bar_;  // the status lines shown now; empty when none
    int rows_ = 0;
    int columns_ = 0;
    int errors_ = 0;
    bool ended_ = false;
};

}  // namespace boardrecovery
