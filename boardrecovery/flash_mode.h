#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace boardrecovery {

// The operations, numbered as the form's mode list.
enum FlashMode : int {
    MODE_COMPARE = 0,
    MODE_WRITE_IMAGE = 1,
    MODE_DUMP_AM29 = 2,
    MODE_DUMP_NAND = 3,
    MODE_RESTORE_AM29 = 4,
    MODE_RESTORE_NAND = 5,
    MODE_START_IMAGE = 6,
    MODE_ERASE_AM29 = 7,
    MODE_ERASE_NAND = 8,
    MODE_RESTART = 9,
    MODE_TEST_CONNECTION = 10,
};

inline constexpr int kModeCount = 11;

// The form's list entries ("Сравнить с образом в плате", ...), index = mode.
std::string_view modeTitle(int mode);

// Console names: compare, write, dump-am29, dump-nand, restore-am29, restore-nand, start,
// erase-am29, erase-nand, restart, test.
std::string_view modeName(int mode);

// A mode given as a number 0..10 or as its console name; nullopt when it is neither.
std::optional<int> parseMode(std::string_view text);

// Modes whose file argument is an image or dump file (not the dump directory, not nothing).
bool modeNeedsFile(int mode);
bool modeIsDump(int mode);
// Modes whose result the board can read back for a comparison with their file: write (by the
// board's compare) and the two restores (by reading the flash back).
bool modeCanVerify(int mode);

// The form refuses image files longer than this in modes 0, 1 and 6.
inline constexpr long long kFormImageLimit = 851968;
bool modeHasFormImageLimit(int mode);

// Confirmation question asked before modes 4, 5, 7 and 8; empty for the other modes.
std::string_view modeConfirmation(int mode);

}  // namespace boardrecovery
