#pragma once
#include <cstdint>

namespace boardrecovery {

// The boot monitor's UDP port; the program binds the same port on its side.
inline constexpr uint16_t kBoardPort = 22222;

}  // namespace boardrecovery
