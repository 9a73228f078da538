/*
 * Exercises FlashEngine, the state machine that takes a board's recovery loader through connect,
 * upload, operation and disconnect phases, against a FakeHost that records sent packets, log
 * lines, the armed deadline and whether the run finished. Each test drives the engine by feeding
 * reply packets with feed() and simulates the board's silence with expire() or onDeadline(), then
 * checks phase(), the packets sent and the lines logged. The fixture's helpers assume start() has
 * already put the engine in the connect phase; startUpload chains start, connect and the size echo
 * for that reason. Table-driven tests build a fresh host and engine per case so logs and sent
 * packets never carry over between cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "boardrecovery/dump_file.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_mode.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

// Loader version sent in connect replies by default. As ConnectReplyLine shows, the hex digits
// print as the dotted version (0x11083230 logs 1.1.08.3230), so this value is 1.1.08.9070, exactly
// the lowest version the erase gate accepts; 0x1108906F fails that gate.
constexpr uint32_t kVersion = 0x11089070;

// Puts the processor type in the top four bits of the board-info word and the board number in the
// low bits; boardInfo(3, 42) is 0x3000002A, logged as board 42 on a TMS6424. A board number of 1
// << 28 or more would overlap the processor bits.
uint32_t boardInfo(int processor, uint32_t board = 0)
{
    return uint32_t(processor) << 28 | board;
}

class EngineTest : public ::testing::Test {
protected:
    // Feeds a connect reply with status 0; only meaningful after start() has sent the connect
    // request.
    void connect(uint32_t version = kVersion, int processor = 1)
    {
        feed(engine_, replyPacket(REPLY_CONNECT, 0, version, boardInfo(processor)));
    }
    // Start, connect and accept the upload size, leaving the engine in the upload phase.
    void startUpload(const std::string &path, FlashMode mode, int processor = 1)
    {
        // A fatal assertion in a helper returns only from the helper, so a failure here stops the
        // helper but not the calling test.
        ASSERT_TRUE(engine_.start(path, mode));
        connect(kVersion, processor);
        ASSERT_EQ(engine_.phase(), PHASE_UPLOAD_START);
        // Echoes param1 of the last sent packet, the upload size the engine asked for, so the
        // board agrees with the size; any other value takes the mismatch path checked in
        // UploadSizeMisunderstood.
        feed(engine_, replyPacket(REPLY_START_UPLOAD, 0, host_.sent.back().param1));
        ASSERT_EQ(engine_.phase(), PHASE_UPLOAD);
    }
    void ackAll(uint32_t size) { ackAll(engine_, size); }
    // Acknowledges each 1024-byte block by its offset, in ascending order: a size of 1500 gives
    // acks at 0 and 1024, and 1024 gives a single ack at 0.
    static void ackAll(FlashEngine &e, uint32_t size)
    {
        for (uint32_t offset = 0; offset < size; offset += 1024)
            feed(e, replyPacket(REPLY_DATA_BLOCK, 0, offset));
    }

    // Members are constructed in declaration order, so host_ exists before engine_ binds to it;
    // moving engine_ above host_ would hand the engine an unconstructed host.
    TempDir dir_;
    FakeHost host_;
    FlashEngine engine_{host_};
};

// An engine whose operator has agreed to restore a dump known to be incomplete.
FlashBoard agreedToIncomplete()
{
    // A default FlashBoard refuses such restores; only restoreIncomplete set to true turns the
    // refusal into warnings.
    FlashBoard board;
    board.restoreIncomplete = true;
    return board;
}

struct StartCase {
    FlashMode mode;
    long size;
    bool accepted;
    std::vector<std::string> lines;  // with PATH for the file's path
};

TEST_F(EngineTest, StartChecksTheFile)
{
    // Write needs at least 8 bytes, so 7 is refused. Compare accepts up to 8388608 bytes and
    // refuses one byte more. A 32 MiB file is refused for AM29 with a hint that it is a NAND
    // image, and a 4 MiB file is refused for NAND, which needs at least 33554432 bytes. Accepted
    // cases log only the loader request line.
    const StartCase cases[] = {
        {MODE_WRITE_IMAGE, 7, false, {"Файл 'PATH' слишком мал для образа"}},
        {MODE_WRITE_IMAGE, 8, true, {"--> Запрос аварийного загрузчика..."}},
        {MODE_COMPARE, 8388608, true, {"--> Запрос аварийного загрузчика..."}},
        {MODE_COMPARE,
         8388609,
         false,
         {"Слишком большой файл образа 'PATH' 8388609 байт, допустимо не более 8388608 байт"}},
        {MODE_RESTORE_AM29,
         0x2000000,
         false,
         {"Слишком большой файл образа 'PATH' 33554432 байт, допустимо не более 8388608 байт",
          "Скорее всего это образ для NAND флеш, он не может быть зашит в AM29 флеш"}},
        {MODE_RESTORE_NAND,
         0x400000,
         false,
         {"Слишком маленький файл образа 'PATH' 4194304 байт для зашивки в NAND флеш, допустим образ не "
          "менее 33554432 байт",
          "Скорее всего это образ для AM29 флеш, он не может быть зашит в NAND флеш"}},
    };
    for (const auto &c : cases) {
        std::string path = dir_.file("image.bin", size_t(c.size));
        // A fresh host and engine per case, so texts(), finished and sent hold only this case's
        // output.
        FakeHost h;
        FlashEngine e(h);
        EXPECT_EQ(e.start(path, c.mode), c.accepted) << c.size;
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            // Replaces only the first PATH; each expected line holds at most one.
            if (auto at = line.find("PATH"); at != std::string::npos)
                line.replace(at, 4, path);
            expected.push_back(line);
        }
        EXPECT_EQ(h.texts(), expected) << c.size;
        // A refused start marks the host finished and sends nothing, while an accepted one has
        // sent exactly one packet, the connect request.
        EXPECT_EQ(h.finished, !c.accepted);
        EXPECT_EQ(h.sent.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(EngineTest, MissingFileAndDirectory)
{
    // A path that does not exist and a directory that exists but cannot be read as a file are
    // refused with different texts, and neither sends a packet.
    EXPECT_FALSE(engine_.start(dir_.path() + "none.bin", MODE_WRITE_IMAGE));
    EXPECT_EQ(host_.texts(), std::vector<std::string>{"Файл '" + dir_.path() + "none.bin' не найден"});
    host_.clear();
    EXPECT_FALSE(engine_.start(dir_.path(), MODE_WRITE_IMAGE));
    EXPECT_EQ(host_.texts(), std::vector<std::string>{"Файл '" + dir_.path() + "' не открывается"});
    EXPECT_TRUE(host_.sent.empty());
}

struct GateCase {
    std::string name;
    FlashMode mode;
    uint32_t version;
    int processor;
    const char *failure;  // nullptr: passes
};

TEST_F(EngineTest, ConnectGates)
{
    const char *processorText = "Тип процессора в названии образа не соответствует процессору платы";
    const char *dumpText = "Данная функция поддерживается начальными загрузчиками версии не ниже 1.1.08.3230";
    const char *eraseText =
        "Данная функция поддерживается начальными загрузчиками версии не ниже 1.1.08.9070";
    // The processor named in img6412.bin blocks compare and write on processor type 1 but not
    // start-image, and types 2 and 0 pass; a name with no processor in it passes even type 3. Dump
    // and restore need 1.1.08.3230, so 0x1108322F fails and 0x11083230 passes. Erase needs
    // 1.1.08.9070, while restart and test connection pass even at 0x01000000.
    const GateCase cases[] = {
        {"img6412.bin", MODE_COMPARE, kVersion, 1, processorText},
        {"img6412.bin", MODE_WRITE_IMAGE, kVersion, 1, processorText},
        {"img6412.bin", MODE_START_IMAGE, kVersion, 1, nullptr},
        {"img6412.bin", MODE_WRITE_IMAGE, kVersion, 2, nullptr},
        {"img6412.bin", MODE_WRITE_IMAGE, kVersion, 0, nullptr},
        {"image.bin", MODE_WRITE_IMAGE, kVersion, 3, nullptr},
        {"", MODE_DUMP_AM29, 0x1108322F, 1, dumpText},
        {"", MODE_DUMP_NAND, 0x11083230, 1, nullptr},
        {"image.bin", MODE_RESTORE_AM29, 0x1108322F, 1, dumpText},
        {"", MODE_ERASE_AM29, 0x1108906F, 1, eraseText},
        {"", MODE_RESTART, 0x11089070, 1, nullptr},
        {"", MODE_TEST_CONNECTION, 0x01000000, 1, nullptr},
    };
    for (const auto &c : cases) {
        // Modes that need no file are started with the directory path and still accepted.
        std::string path = c.name.empty() ? dir_.path() : dir_.file(c.name, 2048);
        FakeHost h;
        FlashEngine e(h);
        ASSERT_TRUE(e.start(path, c.mode));
        feed(e, replyPacket(REPLY_CONNECT, 0, c.version, boardInfo(c.processor)));
        std::string where = c.name + " mode " + std::string(operationOf(c.mode).name);
        if (c.failure) {
            EXPECT_EQ(h.lines[2].text, c.failure) << where;
            EXPECT_EQ(h.lines[2].level, LOG_ERROR);
            // A refused gate does not finish at once; it sends the disconnect and waits in the
            // disconnect phase.
            EXPECT_EQ(h.sent.back().command, CMD_DISCONNECT) << where;
            EXPECT_EQ(e.phase(), PHASE_DISCONNECT) << where;
        } else {
            // A passing gate logs nothing beyond those two lines and leaves the connect phase;
            // only test connection goes straight on to the disconnect.
            EXPECT_EQ(h.lines.size(), 3u) << where;
            EXPECT_NE(e.phase(), PHASE_CONNECT) << where;
            EXPECT_TRUE(c.mode == MODE_TEST_CONNECTION || h.sent.back().command != CMD_DISCONNECT) << where;
        }
    }
}

TEST_F(EngineTest, ConnectReplyLine)
{
    ASSERT_TRUE(engine_.start("", MODE_TEST_CONNECTION));
    feed(engine_, replyPacket(REPLY_CONNECT, 0, 0x11083230, boardInfo(3, 42)));
    // The version's hex digits give the dotted version, the low 28 bits give the board number, and
    // processor type 3 is named TMS6424.
    EXPECT_EQ(host_.lines[1].text, "<-- Ответил аварийный загрузчик версии 1.1.08.3230 (плата 42) (TMS6424)");
    EXPECT_EQ(engine_.processorType(), 3);
}

TEST_F(EngineTest, LongWaitSaysWaitEveryFiveSeconds)
{
    ASSERT_TRUE(engine_.start("", MODE_ERASE_NAND));
    connect();
    ASSERT_EQ(host_.sent.back().command, CMD_ERASE);
    // NAND erase is sent with param1 set to NAND_BASE.
    EXPECT_EQ(host_.sent.back().param1, NAND_BASE);
    host_.clear();
    int rounds = 0;
    // The cap of 100 rounds only guards against a loop that never ends if the engine never
    // finishes or disconnects.
    while (!host_.finished && host_.sentCount(CMD_DISCONNECT) == 0 && rounds < 100) {
        // Every slice of the long wait is armed at 5000 ms.
        EXPECT_EQ(host_.deadline, 5000u);
        expire(engine_, host_);
        ++rounds;
    }
    // 30 slices of 5 s make a 150 s wait. Each slice but the last logs the wait line, giving 29
    // lines, and the 30th expiry ends the wait by moving to the disconnect.
    EXPECT_EQ(host_.count("Ждем..."), 29);
    EXPECT_EQ(rounds, 30);
    // The board's silence is the erase's result: the disconnect step follows, with its own wait.
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    // The disconnect is armed at 1000 ms, not the 5000 ms of the wait slices.
    EXPECT_EQ(host_.deadline, 1000u);
    EXPECT_EQ(engine_.phase(), PHASE_DISCONNECT);
    feed(engine_, replyPacket(REPLY_DISCONNECT));
    EXPECT_TRUE(host_.finished);
}

// Modes 0 and 4 to 6 repeat their command twice before the third silence fails them; erase and
// restart are not repeated, and a board that stays quiet ends them through the disconnect step.
TEST_F(EngineTest, OperationTimeoutTextsPerMode)
{
    // commandsSent counts the first send plus its repeats, so 3 means two retries and 1 means
    // none.
    struct Case {
        FlashMode mode;
        const char *text;
        uint8_t command;
        int commandsSent;
    } cases[] = {
        {MODE_COMPARE, "Таймаут в фазе сравнения образа", CMD_COMPARE_IMAGE, 3},
        {MODE_RESTORE_AM29, "Таймаут в фазе восстановления дампа AM29", CMD_WRITE_DUMP, 3},
        {MODE_RESTORE_NAND, "Таймаут в фазе восстановления дампа NAND", CMD_WRITE_DUMP, 3},
        {MODE_START_IMAGE, "Таймаут в фазе старта образа", CMD_START_IMAGE, 3},
        {MODE_ERASE_AM29, "Таймаут в фазе стирания AM29", CMD_ERASE, 1},
        {MODE_ERASE_NAND, "Таймаут в фазе стирания NAND", CMD_ERASE, 1},
        {MODE_RESTART, "Таймаут в фазе рестарта платы", CMD_RESTART, 1},
    };
    // One 32 MiB NAND image with a 4096-byte mask file serves the NAND restore case; the other
    // uploading modes use a 1024-byte file.
    std::string nand = dir_.file("nand.bin", 32u << 20);
    dir_.file("nand.bad", 4096);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(operationOf(c.mode).name));
        FakeHost h;
        FlashEngine e(h);
        // Modes that need a file go through upload start and image check before reaching the
        // operation phase; the others reach it straight from the connect reply.
        bool uploads = operationOf(c.mode).needsFile();
        ASSERT_TRUE(e.start(c.mode == MODE_RESTORE_NAND ? nand
                            : uploads                   ? dir_.file("i.bin", 1024)
                                                        : "",
                            c.mode));
        feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
        if (uploads) {
            feed(e, replyPacket(REPLY_START_UPLOAD, 0, h.sent.back().param1));
            // An image check reply with status 0 moves the engine to the operation phase without
            // any block acknowledgements, as ImageCheckSkipsMissingAcks also shows.
            feed(e, replyPacket(REPLY_IMAGE_CHECK, 0));
        }
        ASSERT_EQ(e.phase(), PHASE_OPERATION);
        // 200 expiries bound the loop far above the longest chain of slices, retries and
        // disconnect attempts.
        for (int i = 0; i < 200 && !h.finished; ++i)
            expire(e, h);
        ASSERT_TRUE(h.finished);
        EXPECT_EQ(h.sentCount(c.command), c.commandsSent);
        EXPECT_EQ(h.count(c.text), 1);
        // Uploading modes end on their own timeout text and send no disconnect. Erase and restart
        // go to the disconnect, which an unanswered board sees three times before the disconnect
        // timeout text ends the run.
        std::string last = uploads ? c.text : "Таймаут в фазе разъединения";
        EXPECT_EQ(h.lines.back().text, last);
        EXPECT_EQ(h.lines.back().level, LOG_ERROR);
        EXPECT_EQ(h.sentCount(CMD_DISCONNECT), uploads ? 0 : 3);
    }
}

TEST_F(EngineTest, UploadAcksAndCommandStep)
{
    std::string path = dir_.file("image.bin", 1500);
    startUpload(path, MODE_WRITE_IMAGE);
    ASSERT_EQ(host_.sentCount(CMD_DATA_BLOCK), 2);
    EXPECT_EQ(host_.sent[host_.sent.size() - 1].size, 492u);
    // The upload phase is armed at 4000 ms.
    EXPECT_EQ(host_.deadline, 4000u);
    // Clearing the deadline shows whether the next reply arms a new one.
    host_.deadline.reset();
    feed(engine_, replyPacket(REPLY_DATA_BLOCK, 0, 1000));
    // An ack at 1000 matches no block start; it is logged, ignored and arms no deadline.
    EXPECT_EQ(host_.lines.back().text, "Неверное смещение 1000 байт, подтверждение проигнорировано");
    EXPECT_FALSE(host_.deadline.has_value());
    // Acks may arrive out of order: 1024 and then 0 complete the upload, after which the write
    // command goes out with a 5000 ms deadline.
    feed(engine_, replyPacket(REPLY_DATA_BLOCK, 0, 1024));
    feed(engine_, replyPacket(REPLY_DATA_BLOCK, 0, 0));
    EXPECT_EQ(engine_.phase(), PHASE_OPERATION);
    EXPECT_EQ(host_.sent.back().command, CMD_WRITE_IMAGE);
    EXPECT_EQ(host_.deadline, 5000u);
    feed(engine_, replyPacket(REPLY_WRITE_IMAGE, 0));
    feed(engine_, replyPacket(REPLY_DISCONNECT));
    EXPECT_TRUE(host_.finished);
    std::vector<std::string> all = host_.texts();
    // Only the last five lines are compared, skipping the connect and upload lines before them.
    std::vector<std::string> tail(all.end() - 5, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Данные удачно закачаны", "--> Команда на запись образа в плату...",
                        "<-- Образ удачно записан", "--> Команда на разъединение...", "<-- Разъединение"}));
}

TEST_F(EngineTest, UploadRetriesSendOnlyMissingBlocksAndThirdSilenceFails)
{
    // 10 KiB is ten blocks, of which the board acknowledges the first eight.
    std::string path = dir_.file("image.bin", 10 * 1024);
    startUpload(path, MODE_COMPARE);
    for (uint32_t k = 0; k < 8; ++k)
        feed(engine_, replyPacket(REPLY_DATA_BLOCK, 0, k * 1024));
    // Clearing sent leaves only what the expiry resends: the blocks at 8192 and 9216, logged as 2
    // KB sent.
    host_.sent.clear();
    expire(engine_, host_);
    ASSERT_EQ(host_.sentCount(CMD_DATA_BLOCK), 2);
    EXPECT_EQ(host_.sent[0].param1, 8u * 1024);
    EXPECT_EQ(host_.lines.back().text, "--> Отослано 2 кб");
    feed(engine_, replyPacket(REPLY_DATA_BLOCK, 0, 8 * 1024));  // progress does not reset the count
    // The second silence resends the one block still missing, making three since the clear, and
    // the run goes on.
    expire(engine_, host_);
    EXPECT_EQ(host_.sentCount(CMD_DATA_BLOCK), 3);
    EXPECT_FALSE(host_.finished);
    // The third silence fails the upload: the timeout text ends the run and the engine returns to
    // idle.
    expire(engine_, host_);
    EXPECT_EQ(host_.lines.back().text, "Таймаут в фазе закачки образа");
    EXPECT_TRUE(host_.finished);
    EXPECT_EQ(engine_.phase(), PHASE_IDLE);
}

TEST_F(EngineTest, ImageCheckSkipsMissingAcks)
{
    // A 4096-byte image with no acks at all: the image check reply alone moves the engine on and
    // sends start-image.
    startUpload(dir_.file("image.bin", 4096), MODE_START_IMAGE);
    feed(engine_, replyPacket(REPLY_IMAGE_CHECK, 0));
    EXPECT_EQ(host_.sent.back().command, CMD_START_IMAGE);
    EXPECT_EQ(engine_.phase(), PHASE_OPERATION);
    host_.clear();
    // An image check reply with status 16 is reported as a check error and finishes the run.
    feed(engine_, replyPacket(REPLY_IMAGE_CHECK, 16));
    EXPECT_EQ(host_.texts(), std::vector<std::string>{
                                 "<-- Ошибка при проверке образа: Образ в плате и загружаемый неодинаковы"});
    EXPECT_TRUE(host_.finished);
}

TEST_F(EngineTest, PacingPerBlockOrPerEighthBlock)
{
    // h.paces counts pacing calls during the 64-block upload: once per block on processor type 1
    // (64) and once per eight blocks on type 2 (8).
    for (int processor : {1, 2}) {
        FakeHost h;
        FlashEngine e(h);
        ASSERT_TRUE(e.start(dir_.file("image.bin", 64 * 1024), MODE_COMPARE));
        feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(processor)));
        feed(e, replyPacket(REPLY_START_UPLOAD, 0, 64 * 1024));
        EXPECT_EQ(h.paces, processor == 1 ? 64 : 8);
    }
}

TEST_F(EngineTest, UploadSizeMisunderstood)
{
    ASSERT_TRUE(engine_.start(dir_.file("image.bin", 2000), MODE_WRITE_IMAGE));
    connect();
    // The board echoes 1999 for a 2000-byte upload. The mismatch line comes second to last, just
    // before the disconnect line, and the host is finished at once.
    feed(engine_, replyPacket(REPLY_START_UPLOAD, 0, 1999));
    EXPECT_EQ(host_.lines[host_.lines.size() - 2].text,
              "Размер образа воспринят платой неверно 1999 передавалось 2000 байт");
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    EXPECT_TRUE(host_.finished);
}

TEST_F(EngineTest, RestoreNandWritesWholePartsWithMasks)
{
    // 36 MiB: four whole parts; the trailing 4 MiB are not written.
    std::vector<uint8_t> masks(3 * 1024 + 100);
    // Byte i of the mask file is i / 1024 + 1, so each 1024-byte chunk holds its part number plus
    // one. Bytes 3072 to 3171 are 4, and the file is 3172 bytes long.
    for (size_t i = 0; i < masks.size(); ++i)
        masks[i] = uint8_t(i / 1024 + 1);
    dir_.write("nand.bad", masks);
    std::string path = dir_.file("nand.bin", 36u << 20);
    // A short mask file is restored only with the operator's agreement.
    FlashEngine agreed(host_, agreedToIncomplete());
    // The short mask file would be refused without agreement; with it, start is accepted and logs
    // a warning first.
    ASSERT_TRUE(agreed.start(path, MODE_RESTORE_NAND));
    // Every part takes its mask from the file, so four parts need 4096 bytes of it.
    EXPECT_EQ(host_.lines[0].text, "Слишком маленький файл описания BAD-блоков '" + dir_.path() +
                                       "nand.bad' 3172 байт, должен быть не менее 4096 байт, неописанные "
                                       "блоки будут считаться нормальными");
    EXPECT_EQ(host_.lines[0].level, LOG_WARNING);
    feed(agreed, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
    // Each part repeats the same exchange: upload start for kNandPartSize, the size echo, and an
    // ack for every block. The last ack triggers four packets, three mask packets followed by the
    // write-dump command.
    for (int part = 0; part < 4; ++part) {
        ASSERT_EQ(host_.sent.back().command, CMD_START_UPLOAD) << part;
        EXPECT_EQ(host_.sent.back().param1, kNandPartSize);
        feed(agreed, replyPacket(REPLY_START_UPLOAD, 0, kNandPartSize));
        host_.sent.clear();
        ackAll(agreed, kNandPartSize);
        ASSERT_EQ(host_.sent.size(), 4u) << part;
        // Part k is written at NAND_BASE plus k times kNandPartSize.
        uint32_t address = NAND_BASE + uint32_t(part) * kNandPartSize;
        for (int i = 0; i < 3; ++i) {
            // Each mask packet carries the part's address and size and 1024 bytes of mask; the
            // first and last bytes show which chunk of the mask file it holds.
            EXPECT_EQ(host_.sent[i].command, CMD_BAD_BLOCK_MASK);
            EXPECT_EQ(host_.sent[i].param1, address);
            EXPECT_EQ(host_.sent[i].param2, kNandPartSize);
            ASSERT_EQ(host_.sent[i].payload.size(), 1024u);
            // The mask file describes NAND part 3 with 100 bytes only; the rest reads as 0 (normal blocks).
            EXPECT_EQ(host_.sent[i].payload[0], part + 1);
            EXPECT_EQ(host_.sent[i].payload[1023], part < 3 ? part + 1 : 0);
        }
        EXPECT_EQ(host_.sent[3].command, CMD_WRITE_DUMP);
        EXPECT_EQ(host_.sent[3].param2, address);
        EXPECT_EQ(host_.count("NAND данные (часть " + std::to_string(part) + ") удачно закачаны"), 1);
        // The write-dump reply moves the engine to the next part's upload start, or to the
        // disconnect after part 3.
        feed(agreed, replyPacket(REPLY_WRITE_DUMP, 0));
        EXPECT_EQ(host_.lines.back().level, LOG_INFO);
    }
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    EXPECT_EQ(agreed.phase(), PHASE_DISCONNECT);
    EXPECT_EQ(host_.count("<-- Образ NAND (часть 3) удачно записан во флеш"), 1);
}

TEST_F(EngineTest, RestoreNandImageThatShrinksMidwayIsAnError)
{
    std::string path = dir_.file("nand.bin", 32u << 20);
    dir_.file("nand.bad", 4096);
    ASSERT_TRUE(engine_.start(path, MODE_RESTORE_NAND));
    connect();
    feed(engine_, replyPacket(REPLY_START_UPLOAD, 0, kNandPartSize));
    ackAll(kNandPartSize);
    // The image shrinks to 12 MiB after part 0 is uploaded, so reading the next part from the file
    // fails.
    std::filesystem::resize_file(path, 12u << 20);
    feed(engine_, replyPacket(REPLY_WRITE_DUMP, 0));
    ASSERT_GE(host_.lines.size(), 2u);
    const auto &error = host_.lines[host_.lines.size() - 2];
    // The read error is second to last because the disconnect line follows it.
    EXPECT_EQ(error.text, "Ошибка чтения файла образа '" + path + "'");
    EXPECT_EQ(error.level, LOG_ERROR);
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
}

// What stands against a restore is refused without the operator's agreement and only warned
// about with it: a missing or short mask file, a marker or a name that says the dump is
// incomplete. A dump without a marker and with its masks, as earlier versions wrote them, passes.
TEST_F(EngineTest, RestoreOfADumpNotKnownWholeNeedsAgreement)
{
    struct Case {
        const char *name;
        FlashMode mode;
        long badSize;                       // -1: no .bad
        const char *marker;                 // nullptr: none
        std::vector<std::string> problems;  // {path} and {bad} for the dump's and mask file's paths
        std::vector<std::string> ifAgreed;
    } cases[] = {
        {"old.bin", MODE_RESTORE_NAND, 4096, nullptr, {}, {}},
        {"old.bin", MODE_RESTORE_AM29, -1, nullptr, {}, {}},
        {"nomask.bin",
         MODE_RESTORE_NAND,
         -1,
         nullptr,
         {"Отсутствует файл описания BAD-блоков '{bad}'"},
         {", будет считаться, что флеш NAND не содержит BAD-блоков"}},
        {"short.bin",
         MODE_RESTORE_NAND,
         3072,
         nullptr,
         {"Слишком маленький файл описания BAD-блоков '{bad}' 3072 байт, должен быть не менее 4096 байт"},
         {", неописанные блоки будут считаться нормальными"}},
        {"NAND_20261206_10_05_incomplete.bin",
         MODE_RESTORE_NAND,
         4096,
         "flash: NAND\nfinished: yes\nparts-read: 4\nparts-stored: 0 2 3\nmasks-stored: 0 1 2\n",
         {"Дамп '{path}' неполон: нет частей 1; нет масок BAD-блоков частей 3"},
         {", недостающее будет записано во флеш таким, каким оно есть в файле"}},
        {"AM29_20261206_10_05_incomplete.bin",
         MODE_RESTORE_AM29,
         -1,
         "flash: AM29\nfinished: no\nparts-read: 0\nparts-stored: \n",
         {"Дамп '{path}' неполон: нет частей 0"},
         {", недостающее будет записано во флеш таким, каким оно есть в файле"}},
        // A marker lost, a name that still says it.
        {"NAND_20261206_10_05_incomplete.bin",
         MODE_RESTORE_NAND,
         4096,
         nullptr,
         {"Дамп '{path}' неполон: дамп не был сохранён до конца"},
         {", недостающее будет записано во флеш таким, каким оно есть в файле"}},
    };
    // In the NAND marker case, parts 0, 2 and 3 of four are stored, along with masks 0, 1 and 2,
    // so the message names part 1 and mask 3 as missing. In the AM29 marker case, nothing is
    // stored and part 0 is named.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::string(operationOf(c.mode).name));
        TempDir d;
        // Each dump is given the smallest size its mode accepts, so size checks raise no problem
        // of their own.
        std::string path = d.file(c.name, c.mode == MODE_RESTORE_NAND ? 32u << 20 : kAm29Size);
        std::string bad = badBlockPath(path);
        if (c.badSize >= 0)
            d.file(bad.substr(d.path().size()), size_t(c.badSize));
        if (c.marker)
            d.write(dumpMarkerPath(path).substr(d.path().size()),
                    std::vector<uint8_t>(c.marker, c.marker + std::strlen(c.marker)));
        // Replaces the first occurrence of each placeholder; each problem text holds at most one
        // of each.
        auto expand = [&](std::string text) {
            for (auto [from, to] : {std::pair<std::string, std::string>{"{path}", path}, {"{bad}", bad}})
                if (size_t at = text.find(from); at != std::string::npos)
                    text.replace(at, from.size(), to);
            return text;
        };
        // Each case runs twice. Without agreement, every problem is an error and start is refused
        // with the cancellation line; with agreement, each becomes a warning with its suffix and
        // start goes on to the loader request.
        for (bool agreed : {false, true}) {
            FakeHost h;
            FlashEngine e(h, agreed ? agreedToIncomplete() : FlashBoard{});
            bool accepted = e.start(path, c.mode);
            EXPECT_EQ(accepted, agreed || c.problems.empty()) << agreed;
            std::vector<Line> expected;
            for (size_t i = 0; i < c.problems.size(); ++i)
                expected.push_back({agreed ? LOG_WARNING : LOG_ERROR,
                                    expand(c.problems[i]) + (agreed ? c.ifAgreed[i] : std::string())});
            if (!accepted)
                expected.push_back({LOG_ERROR, "Восстановление из неполного дампа отменено"});
            else
                expected.push_back({LOG_INFO, "--> Запрос аварийного загрузчика..."});
            ASSERT_EQ(h.lines.size(), expected.size()) << agreed;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(h.lines[i].text, expected[i].text);
                EXPECT_EQ(h.lines[i].level, expected[i].level);
            }
            // A refused restore sends nothing, and an accepted one has sent the connect request.
            EXPECT_EQ(h.sent.empty(), !accepted);
        }
    }
}

TEST_F(EngineTest, TimeoutTextsPerPhase)
{
    struct Case {
        FlashMode mode;
        int silentAfter;  // replies given before the silence: 0 connect, 1 upload start
        const char *text;
    } cases[] = {
        {MODE_TEST_CONNECTION, 0, "Таймаут в фазе ожидания соединения"},
        {MODE_WRITE_IMAGE, 1, "Таймаут в фазе начала закачки образа"},
        {MODE_TEST_CONNECTION, 2, "Таймаут в фазе разъединения"},
    };
    for (const auto &c : cases) {
        FakeHost h;
        FlashEngine e(h);
        ASSERT_TRUE(e.start(c.mode == MODE_WRITE_IMAGE ? dir_.file("i.bin", 100) : "", c.mode));
        // Only values of 1 or more are tested, so case 2 also gets just the connect reply. Test
        // connection disconnects right after connecting, which puts its silence in the disconnect
        // phase.
        if (c.silentAfter >= 1)
            feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
        // Three deadlines with no reply: the first two retry and the third ends the run with the
        // phase's timeout text. onDeadline is called directly, with the deadline cleared each
        // time.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(h.finished);
            h.deadline.reset();
            e.onDeadline();
        }
        EXPECT_EQ(h.lines.back().text, c.text);
        EXPECT_TRUE(h.finished);
    }
}

TEST_F(EngineTest, WriteTimeoutRetriesTheCommandWithoutRepeatingTheSuccessLine)
{
    startUpload(dir_.file("image.bin", 1024), MODE_WRITE_IMAGE);
    ackAll(1024);
    for (int i = 0; i < 4; ++i)
        expire(engine_, host_);  // 20 s: three slices of 5 s, then the timeout
    // After the first 20 s timeout, the write command has been sent twice, the original and one
    // retry, and the upload's success line is not logged again.
    EXPECT_EQ(host_.sentCount(CMD_WRITE_IMAGE), 2);
    EXPECT_EQ(host_.count("Данные удачно закачаны"), 1);
    // Eight more slices bring the second and third timeouts, making 12 in all for three 20 s
    // timeouts.
    for (int i = 0; i < 8; ++i)
        expire(engine_, host_);
    EXPECT_EQ(host_.lines.back().text, "Таймаут в фазе записи образа");
    EXPECT_TRUE(host_.finished);
}

TEST_F(EngineTest, RepliesHandledInEveryPhaseAndUnexpectedOnes)
{
    ASSERT_TRUE(engine_.start("", MODE_TEST_CONNECTION));
    // These three replies arrive in the connect phase. Error status 5 is logged as the board being
    // busy with another computer, the collision count 17 is logged as a warning, and a write-image
    // reply is unknown there and printed as its code and status in hex.
    feed(engine_, replyPacket(REPLY_ERROR, 5));
    feed(engine_, replyPacket(REPLY_COLLISIONS, 0, 17));
    feed(engine_, replyPacket(REPLY_WRITE_IMAGE, 3));
    EXPECT_EQ(host_.lines[1].text, "<-- Ошибка: Плата занята работой с другим компьютером");
    EXPECT_EQ(host_.lines[2].text, "<-- Обнаружено коллизий: 17");
    EXPECT_EQ(host_.lines[2].level, LOG_WARNING);
    EXPECT_EQ(host_.lines[3].text, "Неизвестный ответ в фазе ожидания соединения 0x84 0x03");
    // None of these replies moves the engine out of the connect phase.
    EXPECT_EQ(engine_.phase(), PHASE_CONNECT);
    // A disconnect reply with an error status ends the run even from the connect phase.
    feed(engine_, replyPacket(REPLY_DISCONNECT, 8, 5));
    EXPECT_EQ(host_.lines.back().text, "<-- Разъединение: Таймаут, ожидалось разъединение");
    EXPECT_TRUE(host_.finished);
    host_.clear();
    // Once finished, the phase is 0, so any reply is reported as one arriving in an unknown phase.
    feed(engine_, replyPacket(REPLY_CONNECT));
    EXPECT_EQ(host_.texts(), std::vector<std::string>{"<-- Ответ 0x81 в неизвестной фазе 0x00"});
}

TEST_F(EngineTest, AbortDuringUpload)
{
    std::string path = dir_.file("image.bin", 20 * 1024);
    ASSERT_TRUE(engine_.start(path, MODE_WRITE_IMAGE));
    connect();
    host_.aborting = true;  // the operator pressed Abort while blocks were going out
    feed(engine_, replyPacket(REPLY_START_UPLOAD, 0, 20 * 1024));
    // With aborting set on the host, the upload stops after its first block.
    EXPECT_EQ(host_.sentCount(CMD_DATA_BLOCK), 1);
    host_.clear();
    // abort() logs a warning and the disconnect, finishes at once and leaves no deadline, so it
    // does not wait for the board's answer.
    engine_.abort();
    EXPECT_EQ(host_.texts(),
              (std::vector<std::string>{"Операция прервана оператором", "--> Команда на разъединение..."}));
    EXPECT_EQ(host_.lines[0].level, LOG_WARNING);
    EXPECT_EQ(host_.sent.back().command, CMD_DISCONNECT);
    EXPECT_TRUE(host_.finished);
    EXPECT_FALSE(host_.deadline.has_value());
}

TEST_F(EngineTest, OperationResults)
{
    struct Case {
        FlashMode mode;
        uint8_t reply;
        uint8_t status;
        LogLevel level;
        const char *text;
    } cases[] = {
        {MODE_COMPARE, REPLY_COMPARE_IMAGE, 0, LOG_INFO, "<-- Образ в плате и закачанный совпадают"},
        {MODE_COMPARE, REPLY_COMPARE_IMAGE, 16, LOG_WARNING, "<-- Образ в плате и закачанный отличаются"},
        {MODE_WRITE_IMAGE, REPLY_WRITE_IMAGE, 14, LOG_ERROR,
         "<-- Ошибка записи образа: Не удалось записать образ во флеш"},
        {MODE_START_IMAGE, REPLY_START_IMAGE, 4, LOG_ERROR,
         "<-- Невозможно стартовать образ: Неизвестная ошибка"},
        {MODE_RESTORE_AM29, REPLY_WRITE_DUMP, 0, LOG_INFO, "<-- Образ AM29 удачно записан во флеш"},
        {MODE_RESTORE_AM29, REPLY_ERASE, 0, LOG_ERROR, "<-- Флеш ????? удачно стерта"},
    };
    for (const auto &c : cases) {
        FakeHost h;
        FlashEngine e(h);
        ASSERT_TRUE(e.start(dir_.file("image.bin", 1024), c.mode));
        feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
        feed(e, replyPacket(REPLY_START_UPLOAD, 0, 1024));
        feed(e, replyPacket(REPLY_DATA_BLOCK, 0, 0));
        // Acknowledging the only block puts the engine in the operation phase, where the result
        // reply arrives.
        feed(e, replyPacket(c.reply, c.status));
        // The result line comes second to last because the disconnect line follows it. A differing
        // compare is a warning, not an error.
        EXPECT_EQ(h.lines[h.lines.size() - 2].text, c.text);
        EXPECT_EQ(h.lines[h.lines.size() - 2].level, c.level);
        // Every result, good or bad, moves the engine to the disconnect.
        EXPECT_EQ(e.phase(), PHASE_DISCONNECT);
    }
}

// What the engine reports of how an operation ended: the goal the mode asks for, and the first
// error that left the result wrong or incomplete. Stray and late replies are not such errors.
TEST_F(EngineTest, GoalAndFailureByHowTheOperationEnded)
{
    struct Case {
        FlashMode mode;
        uint8_t reply;
        uint8_t status;
        bool goal;
        const char *failure;  // empty when none
    } cases[] = {
        {MODE_WRITE_IMAGE, REPLY_WRITE_IMAGE, 0, true, ""},
        {MODE_WRITE_IMAGE, REPLY_WRITE_IMAGE, 14, false,
         "<-- Ошибка записи образа: Не удалось записать образ во флеш"},
        {MODE_COMPARE, REPLY_COMPARE_IMAGE, 0, true, ""},
        {MODE_COMPARE, REPLY_COMPARE_IMAGE, 16, true, ""},
        {MODE_START_IMAGE, REPLY_START_IMAGE, 0, true, ""},
        {MODE_START_IMAGE, REPLY_START_IMAGE, 4, false,
         "<-- Невозможно стартовать образ: Неизвестная ошибка"},
        {MODE_RESTORE_AM29, REPLY_WRITE_DUMP, 0, true, ""},
        {MODE_RESTORE_AM29, REPLY_ERASE, 0, false, "<-- Флеш ????? удачно стерта"},
        // Another mode's success is not this mode's.
        {MODE_COMPARE, REPLY_WRITE_IMAGE, 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(operationOf(c.mode).name) + " " + std::to_string(c.reply) + " " +
                     std::to_string(c.status));
        FakeHost h;
        FlashEngine e(h);
        ASSERT_TRUE(e.start(dir_.file("image.bin", 1024), c.mode));
        feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
        feed(e, replyPacket(REPLY_START_UPLOAD, 0, 1024));
        feed(e, replyPacket(REPLY_DATA_BLOCK, 0, 0));
        // A late duplicate acknowledgement in the operation phase: logged at error level, recovered.
        feed(e, replyPacket(REPLY_DATA_BLOCK, 0, 0));
        EXPECT_EQ(h.lines.back().text, "Неизвестный ответ в фазе ожидания записи или сравнения 0x83 0x00");
        EXPECT_EQ(h.lines.back().level, LOG_ERROR);
        feed(e, replyPacket(c.reply, c.status));
        // The reply repeated while the engine waits for the disconnect: unexpected, recovered.
        feed(e, replyPacket(c.reply, c.status));
        feed(e, replyPacket(REPLY_DISCONNECT));
        EXPECT_TRUE(h.finished);
        // A compare that finds a difference still reaches its goal, because the comparison was
        // done. A write-image success in compare mode reaches nothing and records no failure.
        EXPECT_EQ(e.goalReached(), c.goal);
        EXPECT_EQ(e.failureText(), c.failure);
    }
}

TEST_F(EngineTest, EndsThatLeaveTheResultIncompleteAreFailures)
{
    // A board that closes the conversation with an error before the write is done.
    startUpload(dir_.file("image.bin", 2048), MODE_WRITE_IMAGE);
    // A disconnect error that arrives before the write leaves the image unwritten, so its line
    // becomes the failure text.
    feed(engine_, replyPacket(REPLY_DISCONNECT, 8, 5));
    EXPECT_TRUE(host_.finished);
    EXPECT_FALSE(engine_.goalReached());
    EXPECT_EQ(engine_.failureText(), "<-- Разъединение: Таймаут, ожидалось разъединение");

    // The same after the write: the image is written, the line stays an error but fails nothing.
    FakeHost h;
    FlashEngine e(h);
    ASSERT_TRUE(e.start(dir_.file("image.bin", 1024), MODE_WRITE_IMAGE));
    feed(e, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
    feed(e, replyPacket(REPLY_START_UPLOAD, 0, 1024));
    feed(e, replyPacket(REPLY_DATA_BLOCK, 0, 0));
    feed(e, replyPacket(REPLY_WRITE_IMAGE, 0));
    // The same disconnect error after the write is still logged as an error, but the goal is
    // already reached and no failure is recorded.
    feed(e, replyPacket(REPLY_DISCONNECT, 8, 5));
    EXPECT_EQ(h.lines.back().level, LOG_ERROR);
    EXPECT_TRUE(e.goalReached());
    EXPECT_EQ(e.failureText(), "");

    // A processor gate refuses; the disconnect that follows ends normally and changes nothing.
    FakeHost g;
    FlashEngine gated(g);
    ASSERT_TRUE(gated.start(dir_.file("img6412.bin", 1024), MODE_WRITE_IMAGE));
    feed(gated, replyPacket(REPLY_CONNECT, 0, kVersion, boardInfo(1)));
    // The normal disconnect after a gate refusal keeps the gate's text as the failure.
    feed(gated, replyPacket(REPLY_DISCONNECT));
    EXPECT_FALSE(gated.goalReached());
    EXPECT_EQ(gated.failureText(), "Тип процессора в названии образа не соответствует процессору платы");

    // A missing file fails before the board hears anything.
    FakeHost f;
    FlashEngine missing(f);
    EXPECT_FALSE(missing.start(dir_.path() + "none.bin", MODE_WRITE_IMAGE));
    // start() records the failure text even though no packet was sent.
    EXPECT_EQ(missing.failureText(), "Файл '" + dir_.path() + "none.bin' не найден");
}

// A board that restarts does not answer the disconnect: the restart is done all the same.
TEST_F(EngineTest, RestartedBoardThatNeverAnswersTheDisconnectIsDone)
{
    ASSERT_TRUE(engine_.start("", MODE_RESTART));
    connect();
    // After the restart reply, three unanswered disconnect deadlines end the run. timeoutText()
    // records the disconnect timeout, yet the goal counts as reached and no failure is recorded.
    feed(engine_, replyPacket(REPLY_RESTART, 0));
    for (int i = 0; i < 3; ++i)
        expire(engine_, host_);
    EXPECT_TRUE(host_.finished);
    EXPECT_EQ(engine_.timeoutText(), "Таймаут в фазе разъединения");
    EXPECT_TRUE(engine_.goalReached());
    EXPECT_EQ(engine_.failureText(), "");
}

}  // namespace
}  // namespace boardrecovery::test
