/*
 * Unit tests for the board packet layer, with no network or engine involved. They check the
 * checksum against fixed reference values, the byte layout that encodePacket writes and
 * decodePacket reads back, the messages validatePacket returns when it rejects bytes, resultText's
 * status table, and the helpers that split connect-reply fields. Each test builds its bytes
 * directly and compares them with literal expectations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board_protocol/board_checksum.h"
#include "board_protocol/board_packet.h"
#include "board_protocol/board_result_text.h"

namespace boardrecovery {
namespace {

// Checksums the bytes of a C string without its terminating zero, so "abc" covers exactly three
// bytes.
uint32_t checksumOf(const char *text)
{
    return BoardChecksum(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

TEST(BoardChecksum, CheckValues)
{
    EXPECT_EQ(checksumOf("123456789"), 0x9EA16C73u);
    EXPECT_EQ(checksumOf("abc"), 0x60711497u);
}

// The asserts fix the empty-payload layout at 16 bytes: a 4-byte checksum, then a 12-byte header
// whose bytes 4..5 hold the length 12 little-endian, byte 6 the command and the rest zero.
TEST(BoardPacket, ConnectRequestLayout)
{
    auto p = encodePacket(CMD_CONNECT, 0, 0, 0, nullptr, 0);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[4], 12);
    EXPECT_EQ(p[5], 0);
    EXPECT_EQ(p[6], CMD_CONNECT);
    for (int i = 7; i < 16; ++i)
        EXPECT_EQ(p[i], 0) << i;
    // The checksum is stored little-endian in bytes 0..3 and covers bytes 4 to the end. The cast
    // on p[3] keeps a top byte of 0x80 or more from shifting into int's sign bit.
    uint32_t crc = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    EXPECT_EQ(crc, BoardChecksum(&p[4], 12));
}

TEST(BoardPacket, LastBlockOfA1500ByteImage)
{
    std::vector<uint8_t> image(1500, 0xAB);
    // Worked case: 1500 - 1024 leaves 476 bytes at offset 1024, so the packet is 16 + 476 = 492
    // bytes, the length field is 12 + 476 = 488, and param1 carries the offset.
    auto p = encodePacket(CMD_DATA_BLOCK, 0, 1024, 0, image.data() + 1024, 476);
    EXPECT_EQ(p.size(), 492u);
    EXPECT_EQ(p[4] | p[5] << 8, 488);
    EXPECT_EQ(decodePacket(p.data(), p.size()).param1, 1024u);
}

TEST(BoardPacket, PayloadIsCutAt1024)
{
    std::vector<uint8_t> big(1500);
    // 1500 bytes in but 16 + 1024 = 1040 out, so encodePacket keeps only the first 1024 payload
    // bytes.
    EXPECT_EQ(encodePacket(CMD_DATA_BLOCK, 0, 0, 0, big.data(), big.size()).size(), 1040u);
}

TEST(BoardPacket, Validation)
{
    // Command 0x81 passes, while the 0x01 request below is refused for lacking the reply flag.
    auto good = encodePacket(0x81, 0, 1, 2, nullptr, 0);
    EXPECT_EQ(validatePacket(good.data(), good.size()), std::nullopt);

    // 15 bytes is one short of the 16-byte header, so validatePacket rejects it before looking at
    // the checksum.
    EXPECT_EQ(validatePacket(good.data(), 15), "Слишкой маленький пакет (15 байт), игнорируем сообщение");

    auto corrupt = good;
    // Flipping one bit after the checksum field leaves the stored checksum stale.
    corrupt[9] ^= 1;
    EXPECT_EQ(validatePacket(corrupt.data(), corrupt.size()),
              "Неверная контрольная сумма, игнорируем сообщение");

    auto request = encodePacket(0x01, 0, 0, 0, nullptr, 0);
    EXPECT_EQ(validatePacket(request.data(), request.size()),
              "Нет флага ответа в заголовке, игнорируем сообщение");

    // A length field that disagrees with the real size does not matter when the checksum over
    // the real size matches.
    std::vector<uint8_t> payload(20, 7);
    auto odd = encodePacket(0x86, 0, 0, 0, payload.data(), payload.size());
    // Breaks only the length field, then restores a matching checksum over all bytes after byte 3.
    odd[4] = 99;
    uint32_t crc = BoardChecksum(&odd[4], odd.size() - 4);
    for (int i = 0; i < 4; ++i)
        odd[i] = uint8_t(crc >> (8 * i));
    EXPECT_EQ(validatePacket(odd.data(), odd.size()), std::nullopt);
}

// One row of the resultText table; processor is passed through and, in these rows, changes the
// text only for status 22.
struct ResultCase {
    uint8_t status;
    uint32_t param1, param2;
    int processor;
    const char *text;
};

TEST(BoardResultText, Table)
{
    const ResultCase cases[] = {
        {0, 0, 0, 1, "Нет ошибок"},
        {3, 2, 0, 1, "Неизвестная команда в текущей фазе 'Начало закачки образа'"},
        {3, 9, 0, 1, "Неизвестная команда в текущей фазе"},
        {5, 0, 0, 1, "Плата занята работой с другим компьютером"},
        {6, 0xFFFFFFFF, 0, 1, "Недопустимый размер образа -1 байт"},
        {8, 6, 0, 1, "Таймаут, ожидалась команда для выполнения операций над образом"},
        {8, 5, 0, 1, "Таймаут, ожидалось разъединение"},
        {8, 0, 0, 1, "Таймаут"},
        {11, 0xABC, 0, 1, "Ошибка контрольной суммы промежуточного загрузчика 0x00000ABC"},
        {12, 77, 0, 1, "Недопустимый размер загрузчика обновлений77 байт"},
        {14, 0, 0, 1, "Не удалось записать образ во флеш"},
        {14, 0, 12, 1, "Не удалось записать образ во флеш (Блок не подходит для записи без очистки)"},
        {14, 0, 3, 1, "Не удалось записать образ во флеш ()"},
        {14, 0, 99, 1, "Не удалось записать образ во флеш (\?\?\?)"},
        {18, 0xB0000000, 0x800000, 1, "Недопустимые параметры дампа (Addr=0xB0000000,Size=0x00800000)"},
        {19, 9, 0x00123400, 1, "Ошибка при операции с NAND флеш по адресу 0x00123400 (код ошибки 9)"},
        {19, 5, 0xB0000400, 1, "Ошибка при операции с NAND флеш по адресу 0xB0000400 (BAD блок)"},
        {22, 0xB0000000, 8, 1, "Не удалось стереть флеш NAND"},
        {22, 0x90000000, 8, 1, "Не удалось стереть флеш AM29 (Микросхема AM29 не найдена)"},
        {22, 0x90000000, 0, 2, "Не удалось стереть флеш AM29"},
        {22, 0x90000000, 0, 0, "Не удалось стереть флеш ?????"},
        {22, 0x12345678, 0, 1, "Не удалось стереть флеш ?????"},
        {23, 0, 0, 1, ""},
        {255, 0, 0, 1, ""},
    };
    // Each reply has only status and the two params set, so resultText is shown to need nothing
    // else.
    for (const auto &c : cases) {
        BoardPacket reply;
        reply.status = c.status;
        reply.param1 = c.param1;
        reply.param2 = c.param2;
        EXPECT_EQ(resultText(reply, c.processor), c.text) << "status " << int(c.status);
    }
}

TEST(BoardPacket, ConnectFields)
{
    // By these asserts, processorCodeOf reads the top nibble (2 gives 2, 7 gives 0) and
    // boardNumberOf reads the low bits.
    EXPECT_EQ(versionText(0x11083230), "1.1.08.3230");
    EXPECT_EQ(processorCodeOf(0x20000007), 2);
    EXPECT_EQ(processorCodeOf(0x70000007), 0);
    EXPECT_EQ(boardNumberOf(0x20000007), 7u);
}

}  // namespace
}  // namespace boardrecovery
