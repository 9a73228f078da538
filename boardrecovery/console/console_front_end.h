#pragma once

namespace boardrecovery {

// `boardrecovery --no-gui ...`: runs one operation and prints its log. Returns the exit code:
// 0 the operation ended as asked, 1 an error line was logged or the operation was refused,
// 2 a usage error or a question nobody could answer, 3 the compare found the images different,
// 128 + the signal's number when Ctrl-C (130) or SIGTERM (143) aborted it.
int runConsoleFrontEnd(int argc, char **argv);

}  // namespace boardrecovery
