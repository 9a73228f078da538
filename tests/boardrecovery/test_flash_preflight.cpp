// The checks both front ends make before a job, and the job settings they assemble.
#include <gtest/gtest.h>

#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_preflight.h"
#include "tests/boardrecovery/temp_dir.h"

using namespace boardrecovery;
using boardrecovery::test::TempDir;

namespace {

using Kind = PreflightFinding::Kind;

std::vector<Kind> kindsOf(const Preflight &checked)
{
    std::vector<Kind> kinds;
    for (const PreflightFinding &finding : checked.findings)
        kinds.push_back(finding.kind);
    return kinds;
}

// Each mode's row: what its file must be, its size limit, and what it asks.
TEST(FlashOperations, OneRowPerModeInListOrder)
{
    ASSERT_EQ(flashOperations().size(), size_t(kModeCount));
    for (int index = 0; index < kModeCount; ++index) {
        const FlashOperation &operation = flashOperations()[size_t(index)];
        EXPECT_EQ(modeIndex(operation.mode), index);
        EXPECT_EQ(&operationOf(operation.mode), &operation);
        EXPECT_EQ(parseMode(operation.name), operation.mode);
        EXPECT_EQ(parseMode(std::to_string(index)), operation.mode);
    }
    for (const char *text : {"11", "-1", "", "Compare", "write ", "1x"})
        EXPECT_FALSE(parseMode(text)) << text;
    EXPECT_EQ(findOperation(static_cast<FlashMode>(kModeCount)), nullptr);
    const FlashOperation &unknown = operationOf(static_cast<FlashMode>(kModeCount));
    EXPECT_TRUE(unknown.name.empty());
    EXPECT_EQ(unknown.timeoutText, "Таймаут в неизвестном режиме");
    EXPECT_EQ(operationOf(MODE_COMPARE).headerFor("/a/b.bin"), "--- Сравнение с образом из файла '/a/b.bin'");
    EXPECT_EQ(operationOf(MODE_ERASE_NAND).headerFor("/a/b.bin"), "--- Стирание флеш NAND");
}

TEST(FlashPreflight, ImageChecksByMode)
{
    TempDir dir;
    const std::string fits = dir.file("fits.bin", 851968);
    const std::string big = dir.file("big.bin", 851969);
    const std::string tooBig = "Слишком большой файл образа 851969, должен быть не более 851968 байт!";
    struct Case {
        FlashMode mode;
        std::string image;
        std::vector<Kind> kinds;
        std::string firstText;
    } cases[] = {
        {MODE_WRITE_IMAGE, "", {Kind::MissingImage}, "Не задан файл образа"},
        {MODE_RESTORE_AM29, "", {Kind::MissingImage}, "Не задан файл образа"},
        {MODE_COMPARE, fits, {}, ""},
        {MODE_WRITE_IMAGE, big, {Kind::OversizedImage}, tooBig},
        {MODE_START_IMAGE, big, {Kind::OversizedImage}, tooBig},
        {MODE_COMPARE, big, {Kind::OversizedImage}, tooBig},
        // The restores have no such limit: the engine has its own.
        {MODE_RESTORE_AM29, big, {}, ""},
        {MODE_RESTORE_NAND,
         big,
         {Kind::IncompleteDump},
         "Отсутствует файл описания BAD-блоков '" + dir.path() + "big.bad'"},
        // A file that is not there, or a directory, is left to the engine to report.
        {MODE_START_IMAGE, dir.path() + "none.bin", {}, ""},
        {MODE_START_IMAGE, dir.path(), {}, ""},
        // Modes without a file ignore whatever is chosen.
        {MODE_DUMP_NAND, "", {}, ""},
        {MODE_ERASE_AM29, big, {}, ""},
        {MODE_TEST_CONNECTION, "", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(operationOf(c.mode).name) + " " + c.image);
        FlashRequest request;
        request.mode = c.mode;
        request.boards = {"127.0.0.2"};
        request.imagePath = c.image;
        const Preflight checked = preflight(request);
        EXPECT_EQ(kindsOf(checked), c.kinds);
        if (!c.kinds.empty()) {
            EXPECT_EQ(checked.findings.front().text, c.firstText);
        }
    }
}

// The processor an image's name gives is held against what each board told before; a board
// that told nothing, and a name that gives none, pass. Only compare and write are gated.
TEST(FlashPreflight, ProcessorInTheImageNameAgainstTheBoards)
{
    TempDir dir;
    const std::string for6412 = dir.file("img6412.bin", 2048);
    const std::string unnamed = dir.file("image.bin", 2048);
    const std::string kText = "Тип процессора в названии образа не соответствует процессору платы";
    struct Case {
        FlashMode mode;
        std::string image;
        std::map<std::string, int> known;
        std::vector<std::string> texts;
    } cases[] = {
        {MODE_WRITE_IMAGE, for6412, {}, {}},
        {MODE_WRITE_IMAGE, for6412, {{"127.0.0.2", 2}}, {}},
        {MODE_WRITE_IMAGE, for6412, {{"127.0.0.2", 1}}, {kText + " 127.0.0.2 (TMS6713)"}},
        {MODE_COMPARE,
         for6412,
         {{"127.0.0.2", 3}, {"127.0.0.3", 1}},
         {kText + " 127.0.0.2 (TMS6424)", kText + " 127.0.0.3 (TMS6713)"}},
        {MODE_START_IMAGE, for6412, {{"127.0.0.2", 1}}, {}},
        {MODE_WRITE_IMAGE, unnamed, {{"127.0.0.2", 1}}, {}},
        // Another board's processor says nothing of these ones.
        {MODE_WRITE_IMAGE, for6412, {{"127.0.0.9", 1}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(operationOf(c.mode).name) + " " + c.image);
        FlashRequest request;
        request.mode = c.mode;
        // As typed: a leading zero still names the board the processor was learnt from.
        request.boards = {"127.0.0.2", "127.0.0.003"};
        request.imagePath = c.image;
        request.processorTypes = c.known;
        std::vector<std::string> texts;
        for (const PreflightFinding &finding : preflight(request).findings) {
            EXPECT_EQ(finding.kind, Kind::ProcessorMismatch);
            texts.push_back(finding.text);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

// The settings a job gets: the dump directory (with its '/') for dumps, the image otherwise;
// read-back only where the mode can; the mode's question.
TEST(FlashPreflight, AssemblesTheJobSettings)
{
    struct Case {
        FlashMode mode;
        std::string dumpDirectory;
        bool verify;
        std::string filePath;
        bool verifies;
        bool asks;
    } cases[] = {
        {MODE_DUMP_AM29, "", true, "./", false, false},
        {MODE_DUMP_NAND, "/tmp/dumps", false, "/tmp/dumps/", false, false},
        {MODE_DUMP_NAND, "/tmp/dumps/", false, "/tmp/dumps/", false, false},
        {MODE_WRITE_IMAGE, "/tmp/dumps/", true, "/img/a.bin", true, false},
        {MODE_RESTORE_NAND, "/tmp/dumps/", true, "/img/a.bin", true, true},
        {MODE_START_IMAGE, "/tmp/dumps/", true, "/img/a.bin", false, false},
        {MODE_ERASE_AM29, "/tmp/dumps/", false, "/img/a.bin", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(operationOf(c.mode).name));
        FlashRequest request;
        request.mode = c.mode;
        request.boards = {"127.0.0.2", "127.0.0.3"};
        request.imagePath = "/img/a.bin";
        request.dumpDirectory = c.dumpDirectory;
        request.verify = c.verify;
        request.restoreIncomplete = true;
        request.processorTypes = {{"127.0.0.2", 1}};
        request.localAddress = "127.0.0.1";
        request.localPort = 0;
        request.boardPort = 4000;
        const Preflight checked = preflight(request);
        const FlashJobSettings &s = checked.settings;
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.boards, request.boards);
        EXPECT_EQ(s.filePath, c.filePath);
        EXPECT_EQ(s.verify, c.verifies);
        EXPECT_TRUE(s.restoreIncomplete);
        EXPECT_EQ(s.processorTypes, request.processorTypes);
        EXPECT_EQ(s.localAddress, "127.0.0.1");
        EXPECT_EQ(s.localPort, 0);
        EXPECT_EQ(s.boardPort, 4000);
        EXPECT_EQ(!checked.confirmation.empty(), c.asks);
        EXPECT_EQ(checked.confirmation, operationOf(c.mode).confirmation);
    }
}

}  // namespace
