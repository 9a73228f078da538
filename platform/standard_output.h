#pragma once

namespace platform {

// Makes std::cout and stdio's stdout write to descriptor 1 through buffers that remember why a
// write failed, so the reason is known at the end even when the failure was long before. Call
// first in main, before anything is written.
void watchStandardOutput();

// The exit code of a program whose standard output must reach its reader: `code` when all that
// was written there got through, else one line "<program>: write error[: <reason>]" on standard
// error and `code`, or 1 when `code` was 0 (as coreutils). Call once, last, before returning
// from main.
int finishStandardOutput(const char *program, int code);

}  // namespace platform
