#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace boardrecovery {

// The operations, numbered as the form's mode list.
enum class FlashMode : uint8_t {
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
using enum FlashMode;

inline constexpr int kModeCount = 11;

// Boot monitor versions that first serve dumps and restores, and erase and restart.
inline constexpr uint32_t kDumpVersion = 0x11083230;   // 1.1.08.3230
inline constexpr uint32_t kEraseVersion = 0x11089070;  // 1.1.08.9070

// The flash an operation reads, writes or erases; None for the image modes, restart and test.
enum class FlashTarget : uint8_t { None, Am29, Nand };

// What the operation's file argument is.
enum class FileNeed : uint8_t { None, Image, DumpFile, DumpDirectory };

// One operation: everything the engine, the job and both front ends tell apart by mode.
struct FlashOperation {
    FlashMode mode;
    std::string_view name;  // on the console's command line: "compare", "write", ...
    std::string_view title;  // in the form's mode list: "Сравнить с образом в плате", ...
    // The first line of the log; with headerNamesFile the file path and "'" follow it.
    std::string_view header;
    bool headerNamesFile;
    // The third silence while waiting for the result of the mode's command.
    std::string_view timeoutText;
    FlashTarget target;
    uint32_t waitMs;             // deadline of the mode's command; 0 when the mode sends none of its own
    uint32_t minMonitorVersion;  // 0: any boot monitor
    // Asked before the operation starts; empty when it starts without a question.
    std::string_view confirmation;
    FileNeed file;
    // Image files longer than this are refused before any job starts; 0 when the mode has no
    // such limit (the engine still has its own).
    long long sizeLimit;
    // The processor an image's name gives must be the board's.
    bool processorGate;
    // The operation that reads back what this one wrote; none when it writes nothing readable.
    std::optional<FlashMode> readBack;

    // An image or dump file (not the dump directory, not nothing).
    bool needsFile() const { return file == FileNeed::Image || file == FileNeed::DumpFile; }
    bool isDump() const { return file == FileNeed::DumpDirectory; }
    bool canVerify() const { return readBack.has_value(); }
    // The log's first line for a job on path.
    std::string headerFor(const std::string &path) const;
};

// Every operation, in mode order.
std::span<const FlashOperation> flashOperations();

// The operation of a mode; nullptr for a value outside the table.
const FlashOperation *findOperation(FlashMode mode);
// The operation of a mode; for a value outside the table, one with no name, header, file or
// question.
const FlashOperation &operationOf(FlashMode mode);

// The mode at a position of the form's list (0..10); nullopt outside it.
std::optional<FlashMode> modeAt(int index);
int modeIndex(FlashMode mode);

// A mode given as a number 0..10 or as its console name; nullopt when it is neither.
std::optional<FlashMode> parseMode(std::string_view text);

}  // namespace boardrecovery
