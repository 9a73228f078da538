#pragma once
#include <cstdint>

namespace boardrecovery {

// Level of every line of the operator's log; the values are the ones the form colours by.
enum LogLevel : uint8_t {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 3,
};

}  // namespace boardrecovery
