#pragma once

namespace platform {

// The exit code of a program whose standard output must reach its reader: `code` when all that
// was written there got through, else one line "<program>: write error[: <reason>]" on standard
// error and `code`, or 1 when `code` was 0. Call once, last, before returning from main.
int finishStandardOutput(const char *program, int code);

}  // namespace platform
