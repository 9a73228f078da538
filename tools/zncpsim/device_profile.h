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
    std::array<uint32_t, kPollTagCount + 1> values{0,          0,          0x12030045, 0x11020100,
                                                   0x21010007, 0x31000002, 0x04030201, 0};
    std::array<uint8_t, kPollTagCount + 1> status{};  // non-zero: the tag is only this status byte
    std::array<bool, kPollTagCount + 1> omitted{};    // poll tags left out of the reply
    std::array<bool, kPollTagCount + 1> drifting{};   // poll tags that grow by one with every reply

    // Control command: acknowledged with status 0 and the two times, refused with another
    // status, or not answered at all.
    bool answerControl = true;
    uint8_t controlStatus = 0;
    uint32_t reconnectDelayMs = 200;
    uint32_t deadlineMs = 3000;
    // Silence after an accepted command (restart or shutdown); for good when neverReturn.
    uint32_t restartMs = 1000;
    bool neverReturn = false;
    // Back from a restart in this mode instead of the requested one, for the first
    // returnModeProbes probes (0: for good); with this flag instead of the requested one.
    std::optional<uint8_t> returnMode;
    unsigned returnModeProbes = 0;
    std::optional<uint8_t> returnFlag;
};

}  // namespace zncpsim
