#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "boardrecovery/board_outcome.h"
#include "boardrecovery/console/console_log.h"
#include "boardrecovery/flash_job_owner.h"

namespace boardrecovery {

// `--json`: one JSON object a line on out for scripts, while the plain log (with its status
// lines) goes on to the ConsoleLog it wraps. Objects, by "type":
//   log      {"board", "time", "level": "error"|"warning"|"info", "text"}
//   progress {"board", "phase": "upload"|"dump"|"wait", "done", "total"} (blocks; seconds for wait)
//   result   {"board", "result", "code", "text", "time"} (seconds from the start of the run)
//   summary  {"boards", "done", "different", "failed", "timed_out", "aborted", "code"}
class ConsoleJsonLog : public FlashJobOwner {
public:
    // How a board ended and the code it would exit with, asked for as it ends.
    using ResultOf = std::function<std::pair<BoardOutcome, int>(int board)>;

    ConsoleJsonLog(FILE *out, ConsoleLog &plain, std::vector<std::string> boards);

    void setResultOf(ResultOf resultOf) { resultOf_ = std::move(resultOf); }
    void addLogLine(int board, LogLevel level, const std::string &text) override;
    // Writes the board's result object.
    void endOfBoard(int board) override;
    void endOfJob() override { plain_.endOfJob(); }
    // Writes a progress object for each board whose figures changed since the last call.
    void showProgress(const std::vector<FlashProgress> &boards);
    void result(int board, const BoardOutcome &outcome, int code);
    void summary(const std::vector<BoardOutcome> &outcomes, int code);

private:
    void write(const std::string &line);
    std::string board(int index) const;

    FILE *out_;
    ConsoleLog &plain_;
    std::vector<std::string> boards_;
    std::vector<std::string> lastProgress_;  // per board: the last progress object written
    ResultOf resultOf_;
};

// "2026-12-13T12:43:43.123+01:00": the local time now, as the JSON objects carry it.
std::string isoTimeStamp();

}  // namespace boardrecovery
