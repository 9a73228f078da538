#pragma once
#include <string>
#include <vector>

#include "boardrecovery/board_outcome.h"

namespace boardrecovery {

// The table printed after a job over several boards: each board's address, result (done, the
// error line, timed out, aborted, different) and time, in the order the boards were given.
std::string summaryTable(const std::vector<std::string> &boards, const std::vector<BoardOutcome> &outcomes);

// What the console exits with for one board; a job over several exits with the highest.
// signalNumber: the signal that aborted the job, 0 when none did.
int exitCodeOf(const BoardOutcome &outcome, int signalNumber);

}  // namespace boardrecovery
