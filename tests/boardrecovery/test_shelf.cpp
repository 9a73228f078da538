// Several boards at once: boardrecovery --no-gui serving a shelf of boardsim boards through its
// one socket, in network namespaces on a bridge as root, on loopback addresses otherwise.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "log_with_retries.h"
#include "shelf_hosts.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

using Texts = std::vector<std::string>;
constexpr size_t kPrefixWidth = 16;  // the address, padded, and a blank
constexpr size_t kStampWidth = 24;

struct ShelfRun {
    // Each board's log texts, without progress lines and the socket's closing line.
    std::map<std::string, Texts> logs;
    std::vector<std::string> closing;            // the boards whose log told the socket's close
    std::vector<std::string> ended;              // the boards in the order their logs ended
    std::map<std::string, std::string> results;  // the summary's result column, by board
};

// Splits the console's output into each board's log and the summary table that follows it.
ShelfRun readShelfRun(const std::string &output, const std::vector<std::string> &boards)
{
    ShelfRun run;
    std::istringstream in(output);
    bool summary = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("board ", 0) == 0) {
            summary = true;
            continue;
        }
        std::string board = line.substr(0, line.find(' '));
        if (std::find(boards.begin(), boards.end(), board) == boards.end()) {
            ADD_FAILURE() << "a line of no board: " << line;
            continue;
        }
        if (!summary) {
            std::string text = line.substr(std::min(line.size(), kPrefixWidth + kStampWidth));
            if (text == "WinSocks 1.1 удачно остановлен")
                run.closing.push_back(board);
            else
                run.logs[board].push_back(text);
            if (text == "=== Операция завершена")
                run.ended.push_back(board);
            continue;
        }
        // "board  result  time": the result between the first and the last run of blanks.
        size_t from = line.find_first_not_of(' ', board.size());
        size_t to = line.find_last_not_of(' ', line.rfind("  "));
        run.results[board] = line.substr(from, to + 1 - from);
    }
    for (auto &[board, texts] : run.logs)
        texts = withoutProgress(texts);
    return run;
}

class ShelfTest : public ::testing::Test {
protected:
    TempDir dir_;
};

// Four boards written with one image at once: two healthy, one losing 10 % of the datagrams
// both ways, one silent. The healthy and the lossy board end with the image; the silent one
// times out on its own, and the exit code is the highest of the boards'.
TEST_F(ShelfTest, FourBoardsWriteOneImageEachOnItsOwn)
{
    ShelfHosts shelf(4);
    const std::string image = dir_.file("image.bin", 24 * 1024);
    const std::vector<std::vector<std::string>> options = {
        {"--image-file", dir_.path() + "written0.bin"},
        {"--image-file", dir_.path() + "written1.bin", "--loss", "10", "--seed", "4"},
        {"--silent-phase", "1"},
        {"--image-file", dir_.path() + "written3.bin"},
    };
    for (int b = 0; b < 4; ++b)
        ASSERT_TRUE(
            shelf.startBoard(b, options[size_t(b)], dir_.path() + "boardsim" + std::to_string(b) + ".out"));
    std::vector<std::string> args = {"--yes", "--mode", "write", image};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir_.path() + "program.out");
    EXPECT_EQ(program.wait(), 1) << program.output() << program.errors();

    const auto boards = shelf.addresses();
    ShelfRun run = readShelfRun(program.output(), boards);
    const Texts healthy = {"--- Запись образа из файла '" + image + "'",
                           "WinSocks 1.1 удачно запущен",
                           "--> Запрос аварийного загрузчика...",
                           "<-- Ответил аварийный загрузчик версии 1.1.08.9070 (TMS6713)",
                           "--> Начало закачки образа в плату...",
                           "--> Закачка данных...",
                           "Данные удачно закачаны",
                           "--> Команда на запись образа в плату...",
                           "<-- Образ корректен",
                           "<-- Образ удачно записан",
                           "--> Команда на разъединение...",
                           "<-- Разъединение",
                           "=== Операция завершена",
                           "Итог: выполнено"};
    // The shared socket closes once, with the board that ends last.
    ASSERT_EQ(run.ended.size(), 4u) << program.output();
    EXPECT_EQ(run.closing, (std::vector<std::string>{run.ended.back()})) << program.output();
    for (int b : {0, 3}) {
        EXPECT_TRUE(loggedWithRetries(run.logs[boards[size_t(b)]], healthy)) << shelf.where();
        EXPECT_EQ(TempDir::read(dir_.path() + "written" + std::to_string(b) + ".bin"), TempDir::read(image));
        EXPECT_EQ(run.results[boards[size_t(b)]], "done");
    }

    const Texts &lossy = run.logs[boards[1]];
    auto count = [&](const Texts &texts, const std::string &t) {
        return std::count(texts.begin(), texts.end(), t);
    };
    EXPECT_GE(count(lossy, "--> Закачка данных...") + count(lossy, "--> Запрос аварийного загрузчика...") +
                  count(lossy, "--> Начало закачки образа в плату..."),
              4)
        << program.output();
    EXPECT_EQ(count(lossy, "<-- Образ удачно записан"), 1) << program.output();
    EXPECT_EQ(TempDir::read(dir_.path() + "written1.bin"), TempDir::read(image));
    EXPECT_EQ(run.results[boards[1]], "done");

    const Texts &silent = run.logs[boards[2]];
    EXPECT_EQ(count(silent, "--> Запрос аварийного загрузчика..."), 3);
    ASSERT_GE(silent.size(), 3u);
    EXPECT_EQ(Texts(silent.end() - 3, silent.end()),
              (Texts{"Таймаут в фазе ожидания соединения", "=== Операция завершена",
                     "Итог: плата не ответила: Таймаут в фазе ожидания соединения"}));
    EXPECT_EQ(run.results[boards[2]], "timed out: Таймаут в фазе ожидания соединения");
}

// Ctrl-C aborts every board: each log ends as an aborted one-board log does, the table says so,
// and the exit code is the shell's for Ctrl-C.
TEST_F(ShelfTest, CtrlCAbortsEveryBoard)
{
    ShelfHosts shelf(2);
    for (int b = 0; b < 2; ++b)
        ASSERT_TRUE(shelf.startBoard(b, {"--silent-phase", "3"},
                                     dir_.path() + "boardsim" + std::to_string(b) + ".out"));
    std::string dump = dir_.file("am29.bin", 0x400000);
    std::vector<std::string> args = {"--yes", "--mode", "restore-am29", dump};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir_.path() + "program.out");
    auto uploading = [&] {
        std::string out = program.output();
        size_t first = out.find("--> Закачка данных...");
        return first != std::string::npos &&
               out.find("--> Закачка данных...", first + 1) != std::string::npos;
    };
    for (int tries = 0; tries < 6000 && !uploading(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(uploading()) << program.output();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 130);
    ShelfRun run = readShelfRun(program.output(), shelf.addresses());
    for (const std::string &board : shelf.addresses()) {
        const Texts &texts = run.logs[board];
        ASSERT_GE(texts.size(), 4u) << program.output();
        EXPECT_EQ(Texts(texts.end() - 4, texts.end()),
                  (Texts{"Операция прервана оператором", "--> Команда на разъединение...",
                         "=== Операция завершена", "Итог: прервано оператором"}));
        EXPECT_EQ(run.results[board], "aborted");
    }
    ASSERT_EQ(run.ended.size(), 2u) << program.output();
    EXPECT_EQ(run.closing, (std::vector<std::string>{run.ended.back()})) << program.output();
}

// Two boards dumping NAND at once: two complete dumps, each with its masks, under names that
// carry the board's address.
TEST_F(ShelfTest, TwoBoardsDumpNandIntoOneDirectory)
{
    ShelfHosts shelf(2);
    std::vector<std::string> flashes, masks;
    for (int b = 0; b < 2; ++b) {
        flashes.push_back(dir_.file("nand" + std::to_string(b) + ".bin", 32u << 20, uint8_t(3 + b)));
        std::vector<uint8_t> mask(4 * 1024);
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = uint8_t(i % 13 + b);
        masks.push_back(dir_.write("nand" + std::to_string(b) + ".bad", mask));
        ASSERT_TRUE(shelf.startBoard(b, {"--nand-file", flashes.back()},
                                     dir_.path() + "boardsim" + std::to_string(b) + ".out"));
    }
    std::string dumps = dir_.path() + "dumps/";
    std::vector<std::string> args = {"--mode", "dump-nand", "--dump-dir", dumps};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir_.path() + "program.out");
    ASSERT_EQ(program.wait(), 0) << program.output() << program.errors();

    ShelfRun run = readShelfRun(program.output(), shelf.addresses());
    auto named = [&](const std::string &ending) {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dumps))
            if (std::string name = entry.path().filename().string();
                name.size() > ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                found.push_back(name);
        return found;
    };
    EXPECT_EQ(named("").size(), 4u) << program.output();
    for (int b = 0; b < 2; ++b) {
        const std::string address = shelf.address(b);
        const auto bins = named("_" + address + ".bin"), bads = named("_" + address + ".bad");
        ASSERT_EQ(bins.size(), 1u) << program.output();
        ASSERT_EQ(bads.size(), 1u) << program.output();
        const std::string &bin = bins.front(), &bad = bads.front();
        EXPECT_EQ(bin.rfind("NAND_", 0), 0u);
        EXPECT_EQ(bad, bin.substr(0, bin.size() - 4) + ".bad");
        EXPECT_EQ(TempDir::read(dumps + bin), TempDir::read(flashes[size_t(b)]));
        EXPECT_EQ(TempDir::read(dumps + bad), TempDir::read(masks[size_t(b)]));
        EXPECT_EQ(run.logs[address][run.logs[address].size() - 4],
                  "<-- Разъединение: NAND флеш прочитана полностью");
        EXPECT_EQ(run.logs[address][run.logs[address].size() - 3],
                  "Дамп полностью сохранён в файл " + dumps + bin);
        EXPECT_EQ(run.results[address], "done");
    }
}

// --verify on a shelf reads back per board: the board that spoils a block after the restore
// is told apart, with the offset, from the one that kept it; the exit code is the highest.
TEST_F(ShelfTest, VerifyReadsBackEachBoard)
{
    ShelfHosts shelf(2);
    ASSERT_TRUE(shelf.startBoard(0, {}, dir_.path() + "boardsim0.out"));
    ASSERT_TRUE(shelf.startBoard(1, {"--corrupt-written-block", "9"}, dir_.path() + "boardsim1.out"));
    std::string dump = dir_.file("am29.bin", 256 * 1024);
    std::vector<std::string> args = {"--yes", "--verify", "--mode", "restore-am29", dump};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir_.path() + "program.out");
    EXPECT_EQ(program.wait(), 3) << program.output() << program.errors();
    ShelfRun run = readShelfRun(program.output(), shelf.addresses());
    EXPECT_EQ(run.results[shelf.address(0)], "done") << program.output();
    EXPECT_EQ(run.results[shelf.address(1)], "different: первый отличающийся блок по смещению 0x00002400")
        << program.output();
    const Texts &good = run.logs[shelf.address(0)];
    EXPECT_NE(std::find(good.begin(), good.end(),
                        "Проверка: флеш AM29 совпадает с файлом '" + dump + "' (262144 байт)"),
              good.end());
}

// --json over a shelf: every line of standard output is one JSON object; the log objects carry
// what the plain log (now on standard error) says, board by board; each board's result follows
// its last line, and the summary closes the run with the exit code.
TEST_F(ShelfTest, JsonObjectsDescribeTheWholeRun)
{
    ShelfHosts shelf(3);
    // Big enough that the status poll sees the uploads under way.
    const std::string image = dir_.file("image.bin", 300 * 1024);
    const std::vector<std::vector<std::string>> options = {{}, {"--silent-phase", "1"}, {}};
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(
            shelf.startBoard(b, options[size_t(b)], dir_.path() + "boardsim" + std::to_string(b) + ".out"));
    std::vector<std::string> args = {"--json", "--mode", "write", image};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir_.path() + "program.out");
    ASSERT_EQ(program.wait(), 1) << program.output() << program.errors();

    const auto boards = shelf.addresses();
    std::map<std::string, Texts> logs;
    std::map<std::string, nlohmann::json> results;
    std::map<std::string, int> progress;
    int closings = 0;
    std::vector<nlohmann::json> objects;
    // ISO 8601 local time with milliseconds and the zone's offset.
    auto isoTime = [](const std::string &time) {
        const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
        if (time.size() != shape.size())
            return false;
        for (size_t i = 0; i < shape.size(); ++i) {
            bool fits = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                        : shape[i] == '+' ? time[i] == '+' || time[i] == '-'
                                          : time[i] == shape[i];
            if (!fits)
                return false;
        }
        return true;
    };
    std::istringstream out(program.output());
    for (std::string line; std::getline(out, line);) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(object);
        const std::string type = object.value("type", "");
        if (type == "summary")
            continue;
        const std::string board = object.value("board", "");
        ASSERT_NE(std::find(boards.begin(), boards.end(), board), boards.end()) << line;
        if (type == "log") {
            EXPECT_FALSE(results.count(board)) << "a line after the board's result: " << line;
            EXPECT_TRUE(isoTime(object["time"])) << line;
            const std::string level = object["level"];
            EXPECT_TRUE(level == "info" || level == "warning" || level == "error") << line;
            if (object["text"] == "Таймаут в фазе ожидания соединения") {
                EXPECT_EQ(level, "error");
            }
            if (object["text"] == "WinSocks 1.1 удачно остановлен")
                ++closings;
            else
                logs[board].push_back(object["text"]);
        } else if (type == "progress") {
            EXPECT_TRUE(object["phase"] == "upload" || object["phase"] == "wait") << line;
            EXPECT_LE(object["done"].get<int>(), object["total"].get<int>()) << line;
            if (object["phase"] == "upload") {
                EXPECT_EQ(object["total"], 300) << line;
            }
            ++progress[board];
        } else if (type == "result") {
            EXPECT_FALSE(results.count(board)) << "a second result: " << line;
            results[board] = object;
        } else {
            ADD_FAILURE() << "unknown object: " << line;
        }
    }

    // The same lines as the plain log, which standard error now carries alone.
    ShelfRun plain = readShelfRun(program.errors(), boards);
    EXPECT_EQ(closings, 1);
    ASSERT_FALSE(plain.ended.empty());
    EXPECT_EQ(plain.closing, (std::vector<std::string>{plain.ended.back()}));
    for (const std::string &board : boards) {
        EXPECT_EQ(withoutProgress(logs[board]), plain.logs[board]) << board;
        ASSERT_TRUE(results.count(board)) << program.output();
        EXPECT_GT(results[board]["time"].get<double>(), 0.0);
    }
    for (int b : {0, 2}) {
        const std::string &board = boards[size_t(b)];
        ASSERT_GE(logs[board].size(), 2u);
        EXPECT_EQ(logs[board][logs[board].size() - 2], "=== Операция завершена");
        EXPECT_EQ(logs[board].back(), "Итог: выполнено");
        EXPECT_EQ(results[board]["result"], "done");
        EXPECT_EQ(results[board]["code"], 0);
        EXPECT_EQ(results[board]["text"], "done");
        EXPECT_GE(progress[board], 1) << program.output();
    }
    const nlohmann::json &silent = results[boards[1]];
    EXPECT_EQ(silent["result"], "timed_out");
    EXPECT_EQ(silent["code"], 1);
    EXPECT_EQ(silent["text"], "timed out: Таймаут в фазе ожидания соединения");

    ASSERT_FALSE(objects.empty());
    const nlohmann::json &summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["boards"], 3);
    EXPECT_EQ(summary["done"], 2);
    EXPECT_EQ(summary["timed_out"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["code"], 1);
}

}  // namespace
}  // namespace boardrecovery::test
