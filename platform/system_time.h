#pragma once
#include <cstdint>

namespace platform {

// Wall-clock time as 100-ns intervals since 1 January 1601 (UTC), the scale the
// protocol code was written against.
uint64_t systemTime();

}  // namespace platform
