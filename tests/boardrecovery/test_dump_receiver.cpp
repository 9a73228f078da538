/*
 * Drives a FlashEngine through AM29 and NAND dump reads against a fake host. It feeds the engine
 * reply datagrams, then checks what the engine sends, what it logs and which files it leaves in a
 * temporary directory. The DumpTest fixture starts the engine and answers its connect request so
 * it reaches PHASE_DUMP. It then feeds 1 KiB data blocks whose bytes depend on their address, so a
 * block stored at the wrong offset shows in the file. The cases cover blocks in any order or
 * repeated, refused packets, NAND parts with bad-block masks, retries after silence, name
 * collisions, directory creation, and incomplete dumps a later restore refuses.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "board_protocol/board_checksum.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/dump_marker.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_mode.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

constexpr uint32_t kAm29 = 0x90000000;

// Gives each 1024-byte block a pattern from its block index. For example, for kAm29 + 5 * 1024,
// address >> 10 is 0x240005 and times 3 is 0x6C000F, so byte i is (0x0F + i) truncated to 8 bits.
std::vector<uint8_t> block(uint32_t address)
{
    std::vector<uint8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((address >> 10) * 3 + i);
    return bytes;
}

// The names in a directory, sorted.
std::vector<std::string> filesIn(const std::string &directory)
{
    // Sorted so the comparisons do not depend on the order in which directory_iterator yields
    // entries.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// engine_ is declared after host_, so it is built with a live host and destroyed before it; dir_
// is the directory each dump goes into.
class DumpTest : public ::testing::Test {
protected:
    // Starts the engine in the temporary directory and answers its connect request; afterwards the
    // engine must be in PHASE_DUMP.
    void begin(FlashMode mode)
    {
        ASSERT_TRUE(engine_.start(dir_.path(), mode));
        feed(engine_, replyPacket(REPLY_CONNECT, 0, 0x11089070, 1u << 28));
        ASSERT_EQ(engine_.phase(), PHASE_DUMP);
    }
    // Feeds one full data reply for the block at address, carrying the bytes from block.
    void data(uint32_t address)
    {
        feed(engine_, replyPacket(REPLY_DUMP_DATA, 0, address, 0, block(address)));
    }

    TempDir dir_;
    FakeHost host_;
    FlashEngine engine_{host_};
};

TEST_F(DumpTest, Am29InReverseOrderWithDuplicates)
{
    begin(MODE_DUMP_AM29);
    EXPECT_EQ(host_.sent.back().command, CMD_READ_DUMP);
    EXPECT_EQ(host_.sent.back().param1, kAm29);
    // The whole AM29 region is asked for in one request: base kAm29, length kAm29Size, which the
    // checks below show to be 4096 blocks of 1024 bytes.
    EXPECT_EQ(host_.sent.back().param2, kAm29Size);
    EXPECT_EQ(engine_.dumpFileName(), dir_.path() + "AM29_20261206_10_05.bin");
    data(kAm29 + 5 * 1024);  // an early duplicate of a block sent again later
    // k-- > 0 walks k from 4095 down to 0, so the first block of the file arrives last.
    for (uint32_t k = 4096; k-- > 0;)
        data(kAm29 + k * 1024);
    // Each progress line appears exactly once even though 4097 replies arrive, one of them a
    // repeat.
    EXPECT_EQ(host_.count("Получено 4096 кб дампа..."), 1);
    EXPECT_EQ(host_.count("Получено 512 кб дампа..."), 1);
    // Written under the incomplete name, then renamed once it is on the disk.
    EXPECT_EQ(host_.count("Дамп удачно записан в файл " + dir_.path() + "AM29_20261206_10_05_incomplete.bin"),
              1);
    EXPECT_EQ(host_.count("Дамп полностью сохранён в файл " + engine_.dumpFileName()), 1);
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    EXPECT_EQ(engine_.phase(), PHASE_DISCONNECT);
    // No working file is left beside the final one.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"AM29_20261206_10_05.bin"});
    auto bytes = TempDir::read(engine_.dumpFileName());
    ASSERT_EQ(bytes.size(), kAm29Size);
    // Blocks 0, 5 and 4095 cover both ends and the block that also came early; both copies of
    // block 5 carry the same bytes.
    for (uint32_t k : {0u, 5u, 4095u})
        EXPECT_TRUE(std::equal(bytes.begin() + k * 1024, bytes.begin() + (k + 1) * 1024,
                               block(kAm29 + k * 1024).begin()));
}

TEST_F(DumpTest, BadBlocksAreRefused)
{
    begin(MODE_DUMP_AM29);
    // Clearing the log and the deadline isolates what the refused replies do: each may only log
    // its refusal, and none may arm a new timeout.
    host_.clear();
    host_.deadline.reset();
    // 0x3FF is not a multiple of 1024, and kAm29 - 1024 lies below the region; both are logged in
    // decimal and hex with the accepted range.
    data(kAm29 + 0x3FF);
    data(kAm29 - 1024);
    // A 1000-byte payload is refused for its size.
    feed(engine_, replyPacket(REPLY_DUMP_DATA, 0, kAm29, 0, std::vector<uint8_t>(1000)));
    // A mask reply has no place in an AM29 dump and is reported as an unknown reply.
    feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE, 0, std::vector<uint8_t>(1024)));
    // A length field of 1036 on a datagram that carries only 100 bytes: refused, not copied.
    auto shortData = replyPacket(REPLY_DUMP_DATA, 0, kAm29, 0, std::vector<uint8_t>(100));
    // Bytes 4 and 5 hold the little-endian length. After forging it, the checksum over everything
    // from byte 4 on is rewritten into bytes 0 to 3, so the packet is refused for its size rather
    // than for its checksum.
    shortData[4] = uint8_t(kDataReplyLength);
    shortData[5] = uint8_t(kDataReplyLength >> 8);
    uint32_t crc = BoardChecksum(&shortData[4], shortData.size() - 4);
    for (int i = 0; i < 4; ++i)
        shortData[i] = uint8_t(crc >> (8 * i));
    feed(engine_, shortData);
    EXPECT_EQ(host_.texts(),
              (std::vector<std::string>{
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long texts are split over two lines
                  "Неверный адрес дампа 2415920127 (0x900003FF), данные проигнорированы, должно быть в "
                  "диапазоне [0x90000000,0x90400000)",
                  "Неверный адрес дампа 2415918080 (0x8FFFFC00), данные проигнорированы, должно быть в "
                  "диапазоне [0x90000000,0x90400000)",
                  "Неверный размер дампа 1000 байт, данные проигнорированы",
                  "Неизвестный ответ в неизвестной фазе 0x06 0x89 0x00",
                  "Неверный размер дампа 100 байт, данные проигнорированы",
              }));
    // None of the refused packets set a new deadline.
    EXPECT_FALSE(host_.deadline.has_value());
}

TEST_F(DumpTest, NandPartsMasksAndEnd)
{
    begin(MODE_DUMP_NAND);
    std::string name = engine_.dumpFileName();
    EXPECT_EQ(name, dir_.path() + "NAND_20261206_10_05.bin");
    // Each part begins with the engine asking for that part's start address; mask bytes of 0x10 +
    // part let each part's slot in the mask file be told apart.
    for (int part = 0; part < 4; ++part) {
        uint32_t start = NAND_BASE + uint32_t(part) * kNandPartSize;
        ASSERT_EQ(host_.sent.back().param1, start);
        std::vector<uint8_t> mask(1024, uint8_t(0x10 + part));
        feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, start, 0, mask));
        host_.clear();
        if (part == 1)
            data(NAND_BASE);  // a late block of part 0 is dropped silently
        for (uint32_t k = 0; k < 8192; ++k)
            data(start + k * 1024);
        // After the clear, the first line is the 512 kb progress line, so the stray block of part
        // 0 logged nothing.
        EXPECT_EQ(host_.lines.front().text, "Получено 512 кб дампа...") << part;
    }
    // Before the fourth part status 18 would be an error; after it, the normal end.
    feed(engine_,
         replyPacket(REPLY_DISCONNECT, STATUS_BAD_DUMP_PARAMS, NAND_BASE + 4 * kNandPartSize, kNandPartSize));
    // At the end, the engine reports the fully read NAND and then the saved dump, the latter at
    // info level.
    EXPECT_EQ(host_.texts()[host_.lines.size() - 2], "<-- Разъединение: NAND флеш прочитана полностью");
    EXPECT_EQ(host_.lines.back().text, "Дамп полностью сохранён в файл " + name);
    EXPECT_EQ(host_.lines.back().level, LOG_INFO);
    EXPECT_TRUE(host_.finished);
    // Masks go into a .bad file beside the dump, 1024 bytes per part, so part 2's mask starts at
    // byte 2048.
    EXPECT_EQ(filesIn(dir_.path()),
              (std::vector<std::string>{"NAND_20261206_10_05.bad", "NAND_20261206_10_05.bin"}));
    EXPECT_EQ(std::filesystem::file_size(name), 4u * kNandPartSize);
    auto masks = TempDir::read(badBlockPath(name));
    ASSERT_EQ(masks.size(), 4096u);
    EXPECT_EQ(masks[2048], 0x12);
    auto bytes = TempDir::read(name);
    // The last block of part 3 ends the file, so part 3 landed at 3 x kNandPartSize.
    uint32_t last = NAND_BASE + 4 * kNandPartSize - 1024;
    EXPECT_TRUE(std::equal(bytes.end() - 1024, bytes.end(), block(last).begin()));
}

TEST_F(DumpTest, LateOrStrayMasksKeepTheMaskFile)
{
    begin(MODE_DUMP_NAND);
    // The path is taken right after start, before any mask arrives.
    std::string masks = engine_.dumpWriter().maskPath();
    feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE, 0, std::vector<uint8_t>(1024, 0x10)));
    for (uint32_t k = 0; k < 8192; ++k)
        data(NAND_BASE + k * 1024);
    feed(engine_,
         replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE + kNandPartSize, 0, std::vector<uint8_t>(1024, 0x11)));
    host_.clear();
    // A repeat of part 0's mask arriving during part 1 rewrites its own bytes only.
    feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE, 0, std::vector<uint8_t>(1024, 0x20)));
    // An address below the NAND is refused instead of landing far into the file.
    feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, 0x10000000, 0, std::vector<uint8_t>(1024, 0x30)));
    // Only the repeated part 0 mask is written and logged; the address below NAND_BASE yields its
    // refusal alone.
    EXPECT_EQ(host_.texts(), (std::vector<std::string>{
                                 "Маска BAD-блоков удачно записана в файл " + masks,
                                 "Неверный адрес маски BAD-блоков 0x10000000, данные проигнорированы",
                             }));
    auto bytes = TempDir::read(masks);
    // Two parts' masks give 2048 bytes: byte 0 holds the later 0x20, and part 1's 0x11 at byte
    // 1024 is untouched.
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[1024], 0x11);
}

TEST_F(DumpTest, NandEndTooEarlyIsAnError)
{
    begin(MODE_DUMP_NAND);
    // The same end status at NAND_BASE, before any part was read, is logged as an error naming the
    // address and size.
    feed(engine_, replyPacket(REPLY_DISCONNECT, STATUS_BAD_DUMP_PARAMS, NAND_BASE, kNandPartSize));
    EXPECT_EQ(host_.lines.back().text,
              "<-- Разъединение: Недопустимые параметры дампа (Addr=0xB0000000,Size=0x00800000)");
    EXPECT_EQ(host_.lines.back().level, LOG_ERROR);
}

TEST_F(DumpTest, RetryKeepsBlocksAndRestartsTheCounter)
{
    begin(MODE_DUMP_AM29);
    // 4000 of the 4096 blocks arrive before the silence.
    for (uint32_t k = 0; k < 4000; ++k)
        data(kAm29 + k * 1024);
    host_.clear();
    // One expiry resends the dump request once and arms a new deadline of 1000.
    expire(engine_, host_);
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].command, CMD_READ_DUMP);
    EXPECT_EQ(host_.deadline, 1000u);
    // Only the 96 missing blocks are needed; the counter starts again from 0.
    for (uint32_t k = 4000; k < 4096; ++k)
        data(kAm29 + k * 1024);
    // The 96 remaining blocks count 96 kb from the restart, below the 512 kb mark; the 4000 kept
    // blocks are neither asked for again nor recounted.
    EXPECT_EQ(host_.count("Получено 512 кб дампа..."), 0);
    EXPECT_EQ(host_.count("Дамп удачно записан в файл " + engine_.dumpWriter().workingPath()), 1);
}

TEST_F(DumpTest, ProcessorOfThePreviousOperationChoosesTheAm29Base)
{
    // A board that reports no processor code this time: the code of the last operation holds.
    FakeHost h;
    // FlashBoard carries what an earlier operation learned; here processorType 3 is passed in,
    // while the connect reply's last field is 0.
    FlashBoard known;
    known.processorType = 3;
    FlashEngine e(h, known);
    ASSERT_TRUE(e.start(dir_.path(), MODE_DUMP_AM29));
    feed(e, replyPacket(REPLY_CONNECT, 0, 0x11089070, 0));
    EXPECT_EQ(h.sent.back().command, CMD_READ_DUMP);
    EXPECT_EQ(h.sent.back().param1, kAm29);
    // The engine still asks for the AM29 dump at kAm29 and keeps processor type 3.
    EXPECT_EQ(e.processorType(), 3);
}

TEST_F(DumpTest, ThirdSilenceDisconnects)
{
    begin(MODE_DUMP_NAND);
    // Each expiry is one silence; the third logs the timeout, sends a disconnect and finishes
    // instead of retrying.
    for (int i = 0; i < 3; ++i)
        expire(engine_, host_);
    EXPECT_EQ(host_.lines[host_.lines.size() - 2].text, "Таймаут в фазе чтения дампа");
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    EXPECT_TRUE(host_.finished);
}

TEST_F(DumpTest, ExistingDumpIsNeverReplaced)
{
    // An existing .bin, and a .bad with suffix _2, each mark their name as taken. The engine
    // therefore moves on to _3, and the old 3-byte file stays as it was.
    dir_.write("AM29_20261206_10_05.bin", {1, 2, 3});
    dir_.write("AM29_20261206_10_05_2.bad", {4});
    begin(MODE_DUMP_AM29);
    EXPECT_EQ(engine_.dumpFileName(), dir_.path() + "AM29_20261206_10_05_3.bin");
    for (uint32_t k = 0; k < 4096; ++k)
        data(kAm29 + k * 1024);
    EXPECT_EQ(TempDir::read(dir_.path() + "AM29_20261206_10_05.bin").size(), 3u);
    EXPECT_EQ(std::filesystem::file_size(engine_.dumpFileName()), kAm29Size);
}

// Where the dump would go is settled before the board is asked for anything.
TEST_F(DumpTest, DumpDirectoryIsMadeOrRefusedBeforeAnyDatagram)
{
    // A 10-byte regular file: neither the file itself nor a path through it can become a
    // directory.
    std::string file = dir_.file("plain", 10);
    struct Case {
        std::string directory;
        std::string error;  // start of the error line; empty: accepted
    } cases[] = {
        {dir_.path() + "new/nested/", ""},
        {file + "/sub/", "Не удалось создать путь для дампа '" + file + "/sub/' (код ошибки:"},
        {file, "Не удалось создать путь для дампа '" + file + "' (код ошибки:"},
    };
    // Every case runs for both dump modes.
    for (const auto &c : cases) {
        for (FlashMode mode : {MODE_DUMP_AM29, MODE_DUMP_NAND}) {
            SCOPED_TRACE(c.directory + " mode " + std::string(operationOf(mode).name));
            FakeHost h;
            FlashEngine e(h);
            // start succeeds only when the directory exists afterwards, as the check below
            // requires.
            EXPECT_EQ(e.start(c.directory, mode), c.error.empty());
            if (c.error.empty()) {
                EXPECT_TRUE(std::filesystem::is_directory(c.directory));
                // On success exactly one datagram goes out.
                EXPECT_EQ(h.sent.size(), 1u);
                continue;
            }
            // On failure there is exactly one error line, nothing is sent and the engine is
            // already finished.
            ASSERT_EQ(h.lines.size(), 1u);
            // rfind at position 0 tests that the line begins with the expected text, since a
            // system error code follows it.
            EXPECT_EQ(h.lines[0].text.rfind(c.error, 0), 0u) << h.lines[0].text;
            EXPECT_EQ(h.lines[0].level, LOG_ERROR);
            EXPECT_TRUE(h.sent.empty());
            EXPECT_TRUE(h.finished);
        }
    }
}

// The board fixes no order between a part's mask and its data: a mask after the data, or after
// the next part began, still lands at part x 1024, and a part without one is named at the end.
TEST_F(DumpTest, MasksInAnyOrderAndMissingOnesNamed)
{
    begin(MODE_DUMP_NAND);
    std::string masks = engine_.dumpWriter().maskPath();
    std::string marker = dumpMarkerPath(engine_.dumpWriter().workingPath());
    // Masks carry 0x10 + part so each part's 1024 bytes in the mask file can be told apart.
    auto mask = [&](int part) {
        feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE + uint32_t(part) * kNandPartSize, 0,
                                  std::vector<uint8_t>(1024, uint8_t(0x10 + part))));
    };
    auto partData = [&](int part) {
        for (uint32_t k = 0; k < 8192; ++k)
            data(NAND_BASE + uint32_t(part) * kNandPartSize + k * 1024);
    };
    // The order is: part 0 data, its mask late, part 1 with its mask, part 3's mask early, then
    // parts 2 and 3. Part 2 never gets a mask.
    partData(0);
    mask(0);  // after its data, while part 1 is being read: the first mask creates the file
    partData(1);
    mask(1);
    mask(3);  // early
    partData(2);
    partData(3);
    host_.clear();
    feed(engine_,
         replyPacket(REPLY_DISCONNECT, STATUS_BAD_DUMP_PARAMS, NAND_BASE + 4 * kNandPartSize, kNandPartSize));
    // The end status yields two lines: the finished read, then the incomplete dump naming part 2
    // and pointing at the working file and its marker.
    EXPECT_EQ(host_.texts(),
              (std::vector<std::string>{
                  "<-- Разъединение: NAND флеш прочитана полностью",
                  "Дамп NAND неполон: нет масок BAD-блоков частей 2; он сохранён под именем " +
                      engine_.dumpWriter().workingPath() + ", недостающее перечислено в файле " + marker,
              }));
    EXPECT_EQ(host_.lines.back().level, LOG_ERROR);
    // Nothing under the final name; the marker says what is there.
    EXPECT_FALSE(std::filesystem::exists(engine_.dumpFileName()));
    EXPECT_FALSE(std::filesystem::exists(badBlockPath(engine_.dumpFileName())));
    // The marker records a finished read of 4 parts, all data stored, and masks for parts 0, 1 and
    // 3 only.
    auto note = readDumpMarker(marker);
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->finished);
    EXPECT_EQ(note->partsRead, 4);
    EXPECT_EQ(note->partsStored, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(note->masksStored, (std::set<int>{0, 1, 3}));
    // The mask file still spans 4 x 1024 bytes, and part 3's early mask sits at byte 3072.
    auto bytes = TempDir::read(masks);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[1024 + 1023], 0x11);
    EXPECT_EQ(bytes[2048], 0);  // never sent
    EXPECT_EQ(bytes[3072], 0x13);
}

// A part that cannot be written leaves its own 8 MiB empty; the parts after it stay at their
// places, where a restore reads them.
TEST_F(DumpTest, FailedPartLeavesAHoleAtItsOwnPlace)
{
    begin(MODE_DUMP_NAND);
    std::string name = engine_.dumpWriter().workingPath();
    auto partData = [&](int part) {
        feed(engine_, replyPacket(REPLY_DUMP_MASK, 0, NAND_BASE + uint32_t(part) * kNandPartSize, 0,
                                  std::vector<uint8_t>(1024, 1)));
        for (uint32_t k = 0; k < 8192; ++k)
            data(NAND_BASE + uint32_t(part) * kNandPartSize + k * 1024);
    };
    partData(0);
    // The system refuses to let the file grow past part 0 while part 1 is stored.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = kNandPartSize;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    partData(1);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    // The failed write of part 1 is reported as 0 bytes returned out of 8388608, which is
    // kNandPartSize.
    EXPECT_EQ(host_.count("Не удалось записать дамп в файл " + name +
                          "( функция записи вернула 0, записывалось 8388608 байт)"),
              1);
    // The engine goes on to ask for part 2 despite the failure.
    EXPECT_EQ(host_.sent.back().param1, NAND_BASE + 2 * kNandPartSize);  // the dump goes on
    partData(2);
    partData(3);
    feed(engine_,
         replyPacket(REPLY_DISCONNECT, STATUS_BAD_DUMP_PARAMS, NAND_BASE + 4 * kNandPartSize, kNandPartSize));
    // The end names part 1 as missing and leaves the dump under its working name.
    EXPECT_EQ(host_.lines.back().text, "Дамп NAND неполон: нет частей 1; он сохранён под именем " + name +
                                           ", недостающее перечислено в файле " + dumpMarkerPath(name));
    EXPECT_EQ(host_.lines.back().level, LOG_ERROR);
    EXPECT_FALSE(std::filesystem::exists(engine_.dumpFileName()));
    auto bytes = TempDir::read(name);
    // The file still reaches 4 x kNandPartSize: part 1 reads as zeros, while parts 2 and 3 sit at
    // their own offsets.
    ASSERT_EQ(bytes.size(), 4u * kNandPartSize);
    auto blockAt = [&](uint32_t offset) {
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + 1024);
    };
    EXPECT_EQ(blockAt(0), block(NAND_BASE));
    EXPECT_EQ(blockAt(kNandPartSize), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(blockAt(2 * kNandPartSize), block(NAND_BASE + 2 * kNandPartSize));
    EXPECT_EQ(blockAt(4 * kNandPartSize - 1024), block(NAND_BASE + 4 * kNandPartSize - 1024));

    // The 32 MiB file with its zeroed part is refused for a restore, naming the part, unless
    // the operator agrees.
    FakeHost restoring;
    FlashEngine restore(restoring);
    // A restore from this working file is refused before anything is sent, and the missing part is
    // named.
    EXPECT_FALSE(restore.start(name, MODE_RESTORE_NAND));
    EXPECT_EQ(restoring.texts(), (std::vector<std::string>{
                                     "Дамп '" + name + "' неполон: нет частей 1",
                                     "Восстановление из неполного дампа отменено",
                                 }));
    EXPECT_TRUE(restoring.sent.empty());
    // Setting restoreIncomplete in the FlashBoard records the operator's consent, and the same
    // file is then accepted.
    FlashBoard agreed;
    agreed.restoreIncomplete = true;
    FlashEngine agreedRestore(restoring, agreed);
    EXPECT_TRUE(agreedRestore.start(name, MODE_RESTORE_NAND));
}

}  // namespace
}  // namespace boardrecovery::test
