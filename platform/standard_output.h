#pragma once

namespace platform {

// Makes std::cout write straight to descriptor 1 through a buffer of its own that remembers why
// a write failed, so the reason is known at the end even when the failed write was long before.
// Call first in main; stdio's stdout keeps its own buffer and is checked as well.
void watchStandardOutput();

// The exit code of a program whose standard output must reach its reader: `code` when all that
// was written there got through, else one line "<program>: write error[: <reason>]" on standard
// error and `code`, or 1 when `code` was 0 (as coreutils). Call once, last, before returning
// from main.
int finishStandardOutput(const char *program, int code);

}  // namespace platform
