#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardrecovery {

// Boot-monitor datagram: 16-byte header (little-endian) and 0..1024 payload bytes.
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kMaxPayload = 1024;
inline constexpr size_t kLengthOverhead = 12;  // length counts itself, command, status, params
inline constexpr size_t kReceiveBufferSize = 2048;
inline constexpr uint16_t kDataReplyLength = kMaxPayload + kLengthOverhead;  // 1036

inline constexpr uint8_t REPLY_FLAG = 0x80;

enum BoardCommand : uint8_t {
    CMD_CONNECT = 1,
    CMD_START_UPLOAD = 2,
    CMD_DATA_BLOCK = 3,
    CMD_WRITE_IMAGE = 4,
    CMD_DISCONNECT = 5,
    CMD_COMPARE_IMAGE = 6,
    CMD_START_IMAGE = 7,
    CMD_READ_DUMP = 8,
    CMD_BAD_BLOCK_MASK = 9,
    CMD_WRITE_DUMP = 10,
    CMD_ERASE = 11,
    CMD_RESTART = 12,
};

enum BoardReply : uint8_t {
    REPLY_CONNECT = 0x81,
    REPLY_START_UPLOAD = 0x82,
    REPLY_DATA_BLOCK = 0x83,
    REPLY_WRITE_IMAGE = 0x84,
    REPLY_DISCONNECT = 0x85,
    REPLY_COMPARE_IMAGE = 0x86,
    REPLY_START_IMAGE = 0x87,
    REPLY_DUMP_DATA = 0x88,
    REPLY_DUMP_MASK = 0x89,
    REPLY_WRITE_DUMP = 0x8A,
    REPLY_ERASE = 0x8B,
    REPLY_RESTART = 0x8C,
    REPLY_ERROR = 0xC0,
    REPLY_IMAGE_CHECK = 0xC1,
    REPLY_COLLISIONS = 0xC2,
};

// Flash layout.
inline constexpr uint32_t kAm29Size = 0x400000;
inline constexpr uint32_t NAND_BASE = 0xB0000000u;
inline constexpr uint32_t kNandPartSize = 0x800000;
inline constexpr uint32_t kMaskSize = 1024;  // bad-block mask of one NAND part
inline constexpr uint32_t kAm29Base[4] = {0, 0x90000000u, 0x90000000u, 0x90000000u};
uint32_t am29Base(int processorCode);  // 0 for codes outside 0..3

// Result codes of a reply's status that the engine looks at by number or the board answers
// with; board_result_text.h gives every code its text.
inline constexpr uint8_t STATUS_OK = 0;
inline constexpr uint8_t STATUS_SHORT_MESSAGE = 1;
inline constexpr uint8_t STATUS_BAD_CHECKSUM = 2;
inline constexpr uint8_t STATUS_UNKNOWN_COMMAND = 3;
inline constexpr uint8_t STATUS_BUSY = 5;
inline constexpr uint8_t STATUS_BAD_IMAGE_SIZE = 6;
inline constexpr uint8_t STATUS_BAD_OFFSET = 9;
inline constexpr uint8_t STATUS_REPLY_FLAG = 15;
inline constexpr uint8_t STATUS_IMAGES_DIFFER = 16;
inline constexpr uint8_t STATUS_BAD_DUMP_PARAMS = 18;
inline constexpr uint8_t STATUS_BAD_RESTORE_ADDRESS = 20;
inline constexpr uint8_t STATUS_BAD_ERASE_ADDRESS = 21;

// Decoded header of a datagram plus a view of its payload.
struct BoardPacket {
    uint32_t crc = 0;
    uint16_t length = 0;
    uint8_t command = 0;
    uint8_t status = 0;
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    const uint8_t *payload = nullptr;
    size_t payloadSize = 0;  // bytes behind the header in the datagram
};

// Reads the header of a datagram of at least kHeaderSize bytes.
BoardPacket decodePacket(const uint8_t *bytes, size_t size);

// Encodes a datagram (any direction) with its checksum; payload beyond 1024 bytes is cut.
std::vector<uint8_t> encodePacket(uint8_t command, uint8_t status, uint32_t param1, uint32_t param2,
                                  const uint8_t *payload, size_t payloadSize);

// Checks of a received datagram, in order; the message to log at LOG_ERROR on failure.
std::optional<std::string> validatePacket(const uint8_t *bytes, size_t size);

// Connect reply fields.
int processorCodeOf(uint32_t param2);  // 1..3, or 0 when the board reported none
uint32_t boardNumberOf(uint32_t param2);
const char *processorName(int code);        // "TMS6713", "TMS6412", "TMS6424" or nullptr
std::string versionText(uint32_t version);  // "1.1.08.3230"

}  // namespace boardrecovery
