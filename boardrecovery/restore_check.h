#pragma once
#include <string>
#include <vector>

#include "boardrecovery/flash_mode.h"

namespace boardrecovery {

// One reason a dump is not known to be whole: text for the operator, and the tail that says
// what a restore that goes on anyway will do ("text + ifRestored" is then its warning).
struct RestoreProblem {
    std::string text;
    std::string ifRestored;
};

// What stands against restoring the dump file at path in mode (MODE_RESTORE_AM29 or
// MODE_RESTORE_NAND): a marker or a name that says the dump is incomplete, and for NAND a
// missing ".bad" or one too short for the file's parts. Dumps without a marker, as earlier
// versions wrote them, have only the ".bad" to answer for. Empty for other modes.
std::vector<RestoreProblem> restoreProblems(const std::string &path, FlashMode mode);

}  // namespace boardrecovery
