#pragma once
// What an emulated device reports and how it behaves around a restart.
#include <array>
#include <cstdint>
#include <optional>

namespace zncpsim {

inline constexpr unsigned kPollTagCount = 7;
inline constexpr uint8_t kModeRecovery = 1;
inline constexpr uint8_t kModeUpdate = 3;
inline constexpr uint8_t kModeNormal = 4;

struct RunningMode {
    uint8_t mode = kModeNormal;
    uint8_t flag = 0;
};

struct DeviceProfile {
    RunningMode initial;
    uint8_t kind = 0x21;  // reported as two nibbles
    // Values of the poll tags 1..7 (index 0 unused); tag 1 follows the running mode.
    std::array<uint32_t, kPollTagCount + 1> values{0, 0, 0x12030045, 0x11020100, 0x21010007, 0x31000002,
                                                   0x04030201, 0};
    std::array<uint8_t, kPollTagCount + 1> status{};  // status byte per poll tag
    std::array<bool, kPollTagCount + 1> omitted{};     // poll tags left out of the reply

    // Acknowledgement of a control command: status, then the two times it announces.
    uint8_t controlStatus = 0;
    uint32_t reconnectDelayMs = 2000;
    uint32_t deadlineMs = 30000;
    // How long the device is silent while it restarts.
    uint32_t restartMs = 3000;
    // Mode and flag after a restart when not the requested ones.
    std::optional<RunningMode> comeBackAs;
};

}  // namespace zncpsim
