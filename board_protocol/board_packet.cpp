/*
 * Encodes and decodes the board's 16-byte little-endian header, checks received datagrams and
 * unpacks the connect reply's fields. encodePacket writes the checksum last, over every byte after
 * the CRC field, and validatePacket checks that same span, so the two agree for any payload size.
 */
#include "board_protocol/board_packet.h"

#include <cstdio>
#include <cstring>

#include "board_protocol/board_checksum.h"

namespace boardrecovery {
namespace {

uint32_t get32(const uint8_t *p)
{
    // Little-endian: the bytes 78 56 34 12 read as 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr const char *kProcessorNames[] = {nullptr, "TMS6713", "TMS6412", "TMS6424"};

}  // namespace

uint32_t am29Base(int processorCode)
{
    // Guards the table index; negative or too large codes give 0.
    return processorCode >= 0 && processorCode < 4 ? kAm29Base[processorCode] : 0;
}

BoardPacket decodePacket(const uint8_t *bytes, size_t size)
{
    BoardPacket p;
    p.crc = get32(bytes);
    p.length = uint16_t(bytes[4] | bytes[5] << 8);
    p.command = bytes[6];
    p.status = bytes[7];
    p.param1 = get32(bytes + 8);
    p.param2 = get32(bytes + 12);
    p.payload = bytes + kHeaderSize;
    // Relies on size being at least kHeaderSize; validatePacket checks that before anything else.
    p.payloadSize = size - kHeaderSize;
    return p;
}

std::vector<uint8_t> encodePacket(uint8_t command, uint8_t status, uint32_t param1, uint32_t param2,
                                  const uint8_t *payload, size_t payloadSize)
{
    if (payloadSize > kMaxPayload)
        payloadSize = kMaxPayload;
    std::vector<uint8_t> out(kHeaderSize + payloadSize);
    // The length field counts the 12 header bytes after the CRC plus the payload: 1024 payload
    // bytes give 1036 and a datagram of 1040 bytes.
    uint16_t length = uint16_t(payloadSize + kLengthOverhead);
    out[4] = uint8_t(length);
    out[5] = uint8_t(length >> 8);
    out[6] = command;
    out[7] = status;
    put32(&out[8], param1);
    put32(&out[12], param2);
    if (payloadSize)
        std::memcpy(&out[kHeaderSize], payload, payloadSize);
    // Computed after every other field is written, over exactly length bytes from offset 4, which
    // is the whole datagram after the CRC.
    put32(&out[0], BoardChecksum(&out[4], length));
    return out;
}

std::optional<std::string> validatePacket(const uint8_t *bytes, size_t size)
{
    if (size < kHeaderSize)
        return "Слишкой маленький пакет (" + std::to_string(size) + " байт), игнорируем сообщение";
    // Runs only after the size check, so size - 4 cannot wrap. The reply flag is the top bit of
    // the command byte.
    if (BoardChecksum(bytes + 4, size - 4) != get32(bytes))
        return std::string("Неверная контрольная сумма, игнорируем сообщение");
    if (!(bytes[6] & REPLY_FLAG))
        return std::string("Нет флага ответа в заголовке, игнорируем сообщение");
    return std::nullopt;
}

int processorCodeOf(uint32_t param2)
{
    // The top four bits hold the processor code and the low 28 bits the board number: 0x2000001F
    // gives code 2 and board 31.
    int code = int(param2 >> 28);
    return code >= 1 && code <= 3 ? code : 0;
}

uint32_t boardNumberOf(uint32_t param2)
{
    return param2 & 0x0FFFFFFFu;
}

const char *processorName(int code)
{
    return code >= 1 && code <= 3 ? kProcessorNames[code] : nullptr;
}

std::string versionText(uint32_t v)
{
    char text[32];
    // Prints a nibble, a nibble, a byte and a 16-bit field: 0x11083230 prints as 1.1.08.3230.
    std::snprintf(text, sizeof text, "%01X.%01X.%02X.%04X", v >> 28, (v >> 24) & 0xF, (v >> 16) & 0xFF,
                  v & 0xFFFF);
    return text;
}

}  // namespace boardrecovery
