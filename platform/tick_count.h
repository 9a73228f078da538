#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock, wrapping at 2^32 like the system tick count
// the programs were written against. Compare with unsigned subtraction.
uint32_t tickCount();

}  // namespace platform
