#pragma once

namespace boardrecovery {

// `boardrecovery --no-gui ...`: runs one operation and prints its log. Returns the exit code:
// 0 when no error-level line was logged, 1 when one was, 2 for a usage error or a refusal.
int runConsoleFrontEnd(int argc, char **argv);

}  // namespace boardrecovery
