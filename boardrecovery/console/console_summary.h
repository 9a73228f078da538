#pragma once
#include <string>
#include <vector>

#include "boardrecovery/board_outcome.h"

namespace boardrecovery {

// The console's exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitImagesDiffer = 3;
inline constexpr int kExitSignalBase = 128;  // as the shell reports a program ended by a signal

// The result column: "done", "different", the error line, "timed out: " + the timeout line, "aborted".
std::string outcomeText(const BoardOutcome &outcome);
// One word for scripts: done, different, failed, timed_out, aborted.
std::string outcomeName(const BoardOutcome &outcome);

// The table printed after a job over several boards: each board's address, result (done, the
// error line, timed out, aborted, different) and time, in the order the boards were given.
std::string summaryTable(const std::vector<std::string> &boards, const std::vector<BoardOutcome> &outcomes);

// What the console exits with for one board; a job over several exits with the highest.
// signalNumber: the signal that aborted the job, 0 when none did.
int exitCodeOf(const BoardOutcome &outcome, int signalNumber);

}  // namespace boardrecovery
