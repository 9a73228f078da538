#pragma once
#include <cstdint>
#include <string>

#include "boardrecovery/log_level.h"

namespace boardrecovery {

// How one board's operation ended: the verdict that the console's exit code, the form's tab
// colour, the summary and the closing line of the board's log all show.
struct BoardOutcome {
    enum Result : uint8_t {
        Done,       // the operation did what was asked
        Different,  // a compare found the board's image different (a warning, not an error)
        Failed,     // the result is wrong or incomplete; text is the first error that made it so
        TimedOut,   // the board went silent before the operation was done; text is the timeout line
        Aborted,    // the operator aborted it
    };
    Result result = Done;
    std::string text;
    uint32_t elapsedMs = 0;  // from the start of the job to the board's last line
    int processorType = 0;   // what the board reported; the next operation on it starts from it
};

// What is known of a board's operation once it has ended.
struct OperationEnd {
    bool aborted = false;
    bool goalReached = false;   // the board confirmed what the mode asks (written, erased, dumped...)
    bool imagesDiffer = false;  // a compare's answer was "different"
    std::string failure;        // the first error that left the result wrong or incomplete
    std::string timeout;        // the timeout line that ended the operation
    std::string firstError;     // the first error-level line of the board's log, whatever it was
};

// The rule, in one place: the verdict follows how the operation ended, not whether an error line
// appeared. Errors the operation recovered from (stray or late replies, a lost datagram that a
// retry made good) stay in the log and leave a finished operation done. An operation that
// failed, was not finished, or was aborted is never done.
BoardOutcome verdictOf(const OperationEnd &end);

// The line that follows "=== Операция завершена" in the board's log, and its level (which also
// colours the board's tab).
std::string verdictLine(const BoardOutcome &outcome);
LogLevel verdictLevel(BoardOutcome::Result result);

}  // namespace boardrecovery
