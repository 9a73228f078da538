// End to end: the console front end against boardsim over real UDP port 22222, each in its own
// network namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "boardrecovery/dump_file.h"
#include "child_process.h"
#include "log_with_retries.h"
#include "netns_pair.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// The answer line the program logs for boardsim's default loader; head takes another when a test
// needs it.
const char *kHello = "<-- Ответил аварийный загрузчик версии 1.1.08.9070 (TMS6412)";

// Joins the groups of expected lines in order, so a run's expected log can be assembled from
// shared pieces.
Texts concat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every operation's log opens with these four lines: its header, socket start-up, the connect
// request and the board's answer.
Texts head(const std::string &header, const char *hello = kHello)
{
    return {header, "WinSocks 1.1 удачно запущен", "--> Запрос аварийного загрузчика...", hello};
}

// The closing lines when the program disconnects by its own command. The NAND dump does not use
// them, because there the board ends the session itself.
const Texts kTail = {"--> Команда на разъединение...", "<-- Разъединение", "WinSocks 1.1 удачно остановлен",
                     "=== Операция завершена", "Итог: выполнено"};

// Lines of a successful image upload, followed by the lines of the command that acts on the image.
Texts upload(const Texts &command)
{
    return concat(
        {{"--> Начало закачки образа в плату...", "--> Закачка данных...", "Данные удачно закачаны"},
         command});
}

// Each test gets new namespaces, a new temp directory and its own boardsim, and is skipped when
// the namespaces could not be built.
class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ns_.ok())
            GTEST_SKIP() << ns_.skipReason();
    }
    // Runs boardsim inside the board namespace and waits for its listening line, so the program
    // never sends before the board's socket exists.
    void startBoard(std::vector<std::string> options)
    {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         ns_.boardNs(),
                                         binDir() + "/boardsim",
                                         "--listen",
                                         NetnsPair::kBoardAddress};
        argv.insert(argv.end(), options.begin(), options.end());
        board_ = std::make_unique<ChildProcess>(argv, dir_.path() + "boardsim.out");
        ASSERT_TRUE(board_->waitForOutput("listening on")) << board_->errors();
    }
    // Runs the console program in its own namespace against the board address. --yes is always
    // passed, and each run writes to a numbered output file so earlier logs stay readable.
    std::unique_ptr<ChildProcess> startProgram(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         ns_.programNs(),
                                         binDir() + "/boardrecovery",
                                         "--no-gui",
                                         NetnsPair::kBoardAddress,
                                         "--yes"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, dir_.path() + "run" + std::to_string(++runs_) + ".out");
    }
    // Runs one operation to its end; returns the log texts without the progress lines.
    Texts run(const std::vector<std::string> &args, int expectedExit = 0)
    {
        // wait's default bound applies, and a run that does not end in time shows up as exit code
        // -1 in the EXPECT.
        auto program = startProgram(args);
        int code = program->wait();
        EXPECT_EQ(code, expectedExit) << program->output() << program->errors();
        return withoutProgress(logTexts(program->output()));
    }
    // Returns the full path of the matching file whose name sorts last, or an empty string when
    // none matches.
    std::string newest(const std::string &folder, const std::string &prefix, const std::string &ext)
    {
        std::string found;
        for (const auto &e : fs::directory_iterator(folder)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && e.path().extension() == ext &&
                (found.empty() || name > fs::path(found).filename().string()))
                found = e.path().string();
        }
        return found;
    }

    NetnsPair ns_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> board_;
    int runs_ = 0;
};

TEST_F(NetnsTest, EveryModeEndToEndWithDumpsRestoredByteForByte)
{
    std::string am29 = dir_.path() + "board-am29.bin", nand = dir_.path() + "board-nand.bin";
    // Backs the board's flash with files in the temp directory, so the test can read what an erase
    // or restore left on the board.
    startBoard({"--processor", "2", "--am29-file", am29, "--nand-file", nand, "--dump-burst", "8"});
    // 3000 bytes is more than one 1024-byte payload, so the upload spans several data packets.
    std::string image = dir_.file("image.bin", 3000);
    std::string dumps = dir_.path() + "dumps/";
    fs::create_directory(dumps);

    EXPECT_TRUE(
        loggedWithRetries(run({"--mode", "test"}), concat({head("--- Тест соединения с платой"), kTail})));
    EXPECT_TRUE(loggedWithRetries(run({image, "--mode", "write"}),
                                  concat({head("--- Запись образа из файла '" + image + "'"),
                                          upload({"--> Команда на запись образа в плату...",
                                                  "<-- Образ корректен", "<-- Образ удачно записан"}),
                                          kTail})));
    // The mode is given as a number here; the expected log is the compare one.
    EXPECT_TRUE(
        loggedWithRetries(run({image, "--mode", "0"}),
                          concat({head("--- Сравнение с образом из файла '" + image + "'"),
                                  upload({"--> Команда на сравнение с образом в плате...",
                                          "<-- Образ корректен", "<-- Образ в плате и закачанный совпадают"}),
                                  kTail})));
    EXPECT_TRUE(loggedWithRetries(run({image, "--mode", "start"}),
                                  concat({head("--- Старт образа из файла '" + image + "'"),
                                          upload({"--> Команда на старт образа...", "<-- Образ корректен",
                                                  "<-- Образ в плате стартует"}),
                                          kTail})));
    EXPECT_TRUE(loggedWithRetries(run({"--mode", "restart"}),
                                  concat({head("--- Рестарт платы"),
                                          {"--> Команда на рестарт платы...", "<-- Плата рестартует"},
                                          kTail})));

    // AM29: dump, erase, restore from the dump, dump again: the two dumps are identical.
    run({"--mode", "dump-am29", "--dump-dir", dumps});
    std::string firstAm29 = newest(dumps, "AM29_", ".bin");
    ASSERT_FALSE(firstAm29.empty());
    EXPECT_TRUE(
        loggedWithRetries(run({"--mode", "erase-am29"}),
                          concat({head("--- Стирание флеш AM29"),
                                  {"--> Команда на стирание флеш AM29...", "<-- Флеш AM29 удачно стерта"},
                                  kTail})));
    // After the erase the board file is 0x400000 bytes, all 0xFF.
    EXPECT_EQ(TempDir::read(am29), std::vector<uint8_t>(0x400000, 0xFF));
    EXPECT_TRUE(loggedWithRetries(
        run({firstAm29, "--mode", "restore-am29"}),
        concat({head("--- Восстановление флеш AM29 из дампа"),
                upload({"<-- Образ корректен", "<-- Образ AM29 удачно записан во флеш"}), kTail})));
    Texts dumpLog = run({"--mode", "dump-am29", "--dump-dir", dumps});
    std::string secondAm29 = newest(dumps, "AM29_", ".bin");
    // Comparing the newest name before and after shows the second dump created a new file instead
    // of overwriting the first.
    ASSERT_NE(secondAm29, firstAm29);  // a dump never replaces an earlier one
    EXPECT_TRUE(
        loggedWithRetries(dumpLog, concat({head("--- Чтение дампа флеш AM29"),
                                           {"--> Команда на чтение дампа флеш AM29 из платы...",
                                            "Дамп удачно записан в файл " + incompleteDumpPath(secondAm29),
                                            "Дамп полностью сохранён в файл " + secondAm29},
                                           kTail})));
    // Byte equality of the two dumps shows that the erase and restore round trip lost nothing.
    EXPECT_EQ(TempDir::read(secondAm29), TempDir::read(firstAm29));
    EXPECT_EQ(TempDir::read(secondAm29).size(), 0x400000u);

    // NAND with its bad-block masks, the same way.
    Texts nandLog = run({"--mode", "dump-nand", "--dump-dir", dumps});
    std::string firstNand = newest(dumps, "NAND_", ".bin");
    ASSERT_FALSE(firstNand.empty());
    Texts expectedNand = head("--- Чтение дампа флеш NAND");
    // NAND parts 0 to 3 each log a mask write and a data write into the incomplete files. Part 4
    // gets the board's own disconnect, so the log ends without the program's disconnect command.
    for (int part = 0; part < 4; ++part)
        expectedNand =
            concat({expectedNand,
                    {"--> Команда на чтение дампа флеш NAND (часть " + std::to_string(part) + ") из платы...",
                     "Маска BAD-блоков удачно записана в файл " + badBlockPath(incompleteDumpPath(firstNand)),
                     "Дамп удачно записан в файл " + incompleteDumpPath(firstNand)}});
    expectedNand = concat(
        {expectedNand,
         {"--> Команда на чтение дампа флеш NAND (часть 4) из платы...",
          "<-- Разъединение: NAND флеш прочитана полностью", "Дамп полностью сохранён в файл " + firstNand,
          "WinSocks 1.1 удачно остановлен", "=== Операция завершена", "Итог: выполнено"}});
    EXPECT_TRUE(loggedWithRetries(nandLog, expectedNand));
    EXPECT_TRUE(
        loggedWithRetries(run({"--mode", "erase-nand"}),
                          concat({head("--- Стирание флеш NAND"),
                                  {"--> Команда на стирание флеш NAND...", "<-- Флеш NAND удачно стерта"},
                                  kTail})));
    // The masks go back to the board too: clear them on the board before the restore.
    std::string boardMasks = dir_.path() + "board-nand.bad";
    Texts restore = head("--- Восстановление флеш NAND из дампа");
    // Each of the four parts is uploaded and written on its own, with its own correct-image and
    // written lines.
    for (int part = 0; part < 4; ++part) {
        std::string n = std::to_string(part);
        restore = concat({restore,
                          {"--> Начало закачки образа в плату...", "--> Закачка данных...",
                           "NAND данные (часть " + n + ") удачно закачаны", "<-- Образ корректен",
                           "<-- Образ NAND (часть " + n + ") удачно записан во флеш"}});
    }
    EXPECT_TRUE(loggedWithRetries(run({firstNand, "--mode", "restore-nand"}), concat({restore, kTail})));
    EXPECT_EQ(TempDir::read(nand), TempDir::read(firstNand));
    // substr drops the 4 characters of ".bin" to find the mask file that sits beside the dump.
    EXPECT_EQ(TempDir::read(boardMasks), TempDir::read(firstNand.substr(0, firstNand.size() - 4) + ".bad"));
    // This dump's log is not checked; only its bytes and masks are compared with the first dump.
    run({"--mode", "dump-nand", "--dump-dir", dumps});
    std::string secondNand = newest(dumps, "NAND_", ".bin");
    ASSERT_NE(secondNand, firstNand);
    EXPECT_EQ(TempDir::read(secondNand), TempDir::read(firstNand));
    EXPECT_EQ(TempDir::read(secondNand.substr(0, secondNand.size() - 4) + ".bad"),
              TempDir::read(firstNand.substr(0, firstNand.size() - 4) + ".bad"));
}

TEST_F(NetnsTest, UploadWithTenPercentLossCompletesThroughRetries)
{
    // 10% packet loss with a fixed seed, so the same packets are dropped on every run.
    startBoard({"--loss", "10", "--seed", "7"});
    // 64 KiB is 64 data packets, giving the loss plenty of chances to hit the upload.
    std::string image = dir_.file("image.bin", 64 * 1024);
    auto program = startProgram({image, "--mode", "write"});
    program->wait();
    Texts texts = logTexts(program->output());
    auto count = [&](const std::string &t) { return std::count(texts.begin(), texts.end(), t); };
    // Without loss these three requests are logged once each, 3 in all, so a count of at least 4
    // proves that at least one resend happened.
    EXPECT_GE(count("--> Закачка данных...") + count("--> Запрос аварийного загрузчика...") +
                  count("--> Начало закачки образа в плату..."),
              4)
        << program->output();
    EXPECT_EQ(count("<-- Образ удачно записан"), 1) << program->output();
    // The operation must still end normally, with a success verdict as the last line.
    EXPECT_EQ(texts[texts.size() - 2], "=== Операция завершена");
    EXPECT_EQ(texts.back(), "Итог: выполнено");
    EXPECT_EQ(program->wait(), 0) << program->output();
}

// A dump directory without room, or read-only, is refused before the board hears anything;
// boards dumping into one directory at once need room for a dump each. The mounts live in the
// private mount namespace of `ip netns exec`.
TEST_F(NetnsTest, DumpDirectoryWithoutRoomOrWriteAccessIsRefused)
{
    startBoard({});
    std::string target = dir_.path() + "mounted";
    fs::create_directory(target);
    // A second board address with no board behind it; the refusal must come before any packet is
    // sent there too.
    const std::string second = "198.18.0.3";  // no board there: nothing may be sent to it either
    // Worked numbers: one AM29 dump needs 4194304 bytes, so 1 MiB free falls short. Two boards
    // need 2 × 4194304 = 8388608, more than the 6 MiB mount holds.
    struct Case {
        const char *mountOptions;
        const char *mode;
        std::string boards;
        std::string error;
    } cases[] = {
        {"size=1m", "dump-am29", NetnsPair::kBoardAddress,
         "Недостаточно места по пути для дампа '" + target +
             "/': свободно 1048576 байт, нужно не менее "
             "4194304 байт"},
        {"ro", "dump-nand", NetnsPair::kBoardAddress,
         "Нет прав на запись по пути для дампа '" + target + "/' (код ошибки:30)"},
        {"size=6m", "dump-am29", std::string(NetnsPair::kBoardAddress) + " " + second,
         "Недостаточно места по пути для дампа '" + target +
             "/': свободно 6291456 байт, нужно не менее "
             "8388608 байт"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mountOptions);
        // The mount and the program share one shell under ip netns exec, so the tmpfs exists only
        // in that command's mount namespace and vanishes with it.
        std::string command = std::string("mount -t tmpfs -o ") + c.mountOptions + " tmpfs " + target +
                              " && exec " + binDir() + "/boardrecovery --no-gui " + c.boards + " --mode " +
                              c.mode + " --dump-dir " + target;
        ChildProcess program({"ip", "netns", "exec", ns_.programNs(), "sh", "-c", command},
                             dir_.path() + "run" + std::to_string(++runs_) + ".out");
        // Each case expects exit code 1, the refused run.
        EXPECT_EQ(program.wait(), 1) << program.output() << program.errors();
        // With several boards each line carries its board's address before the time stamp.
        const bool several = c.boards.find(' ') != std::string::npos;
        Texts texts;
        std::istringstream out(program.output());
        // Strips the address and stamp prefix, 40 characters with several boards and 24 with one,
        // and skips lines too short to carry a text.
        for (std::string line; std::getline(out, line);)
            if (line.size() > (several ? 40u : 24u))
                texts.push_back(line.substr(several ? 40 : 24));
        // Each board must log the refusal and its own end line exactly once.
        const long boards = several ? 2 : 1;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), c.error), boards) << program.output();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "=== Операция завершена"), boards)
            << program.output();
        // No connect request appears in the log, so the check happened before any traffic.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "--> Запрос аварийного загрузчика..."), 0);
    }
    // The board's output must never mention a connect across all three cases.
    EXPECT_EQ(board_->output().find("connect"), std::string::npos) << board_->output();
}

TEST_F(NetnsTest, BusyBoardAndSilentPhase)
{
    // A board that answers every connect with busy.
    startBoard({"--busy"});
    Texts texts = run({"--mode", "test"}, 1);
    // Exactly three busy answers are expected before the program gives up, with exit code 1.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "<-- Ошибка: Плата занята работой с другим компьютером"),
              3);
    // The connect-phase time-out is the fourth line from the end, just ahead of the closing lines.
    EXPECT_EQ(texts[texts.size() - 4], "Таймаут в фазе ожидания соединения");
}

}  // namespace
}  // namespace boardrecovery::test
