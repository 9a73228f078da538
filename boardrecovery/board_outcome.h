#pragma once
#include <cstdint>
#include <string>

namespace boardrecovery {

// How one board's operation ended, for the summary of a job over several boards and for the
// console's exit code.
struct BoardOutcome {
    enum Result : uint8_t {
        Done,       // ended as asked, no error line
        Different,  // a compare found the board's image different (a warning, not an error)
        Failed,     // an error line was logged; text is the first one
        TimedOut,   // the board went silent; text is the timeout line
        Aborted,    // the operator aborted it
    };
    Result result = Done;
    std::string text;
    uint32_t elapsedMs = 0;  // from the start of the job to the board's last line
    int processorType = 0;   // what the board reported; the next operation on it starts from it
};

}  // namespace boardrecovery
