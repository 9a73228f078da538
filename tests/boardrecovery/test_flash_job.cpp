// The job thread and the console over real UDP on loopback, with moved ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include "board_protocol/board_packet.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"
#include "boardsim_port.h"
#include "child_process.h"
#include "log_with_retries.h"
#include "platform/udp_socket.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

std::string badBlockPathOf(const std::string &dump)
{
    return dump.substr(0, dump.size() - 4) + ".bad";
}

// A bound loopback UDP socket standing in for a board.
class TestSocket {
public:
    explicit TestSocket(const char *address = "127.0.0.1", uint16_t port = 0)
    {
        socket_.open();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_TRUE(socket_.bind(a));
        port_ = ntohs(socket_.localAddress().sin_port);
    }
    uint16_t port() const { return port_; }
    // The next datagram within the bound; its sender in from.
    std::vector<uint8_t> receive(sockaddr_in &from, int boundMs = 10000)
    {
        if (socket_.wait(boundMs * 1000000LL) != platform::UdpSocket::Wait::Readable)
            return {};
        uint8_t buffer[2048];
        socklen_t n = sizeof from;
        const long size = socket_.receiveFrom(buffer, sizeof buffer, from, n);
        return std::vector<uint8_t>(buffer, buffer + std::max(0L, size));
    }
    void sendTo(const std::vector<uint8_t> &bytes, const sockaddr_in &to)
    {
        socket_.sendTo(bytes.data(), bytes.size(), to);
    }

private:
    platform::UdpSocket socket_;
    uint16_t port_ = 0;
};

FlashJobSettings jobOn(const std::vector<std::string> &boards, FlashMode mode, uint16_t boardPort,
                       uint16_t localPort = 0)
{
    FlashJobSettings settings;
    settings.boards = boards;
    settings.localAddress = "127.0.0.1";
    settings.mode = mode;
    settings.boardPort = boardPort;
    settings.localPort = localPort;
    return settings;
}

class RecordingOwner : public FlashJobOwner {
public:
    void addLogLine(int board, LogLevel, const std::string &text) override
    {
        texts.push_back(text);
        boards.push_back(board);
    }
    // The board whose log holds text; -1 when none does.
    int boardOf(const std::string &text) const
    {
        auto at = std::find(texts.begin(), texts.end(), text);
        return at == texts.end() ? -1 : boards[size_t(at - texts.begin())];
    }
    void endOfJob() override { ended = true; }
    std::vector<std::string> texts;
    std::vector<int> boards;
    bool ended = false;
};

TEST(FlashJob, OnlyTheBoardsWholeSocketAddressIsHeard)
{
    TestSocket board, stranger;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    CFlashSM job(jobOn({"127.0.0.1"}, MODE_TEST_CONNECTION, board.port()), owner, mainThread);
    ASSERT_TRUE(job.resume());
    sockaddr_in program{};
    std::vector<uint8_t> request;
    // Serve the job's log calls while waiting for its connect request.
    std::thread boardSide([&] {
        request = board.receive(program);
        // Same address, other port: dropped. Then the board itself answers.
        // Both reach the job's one socket in the order sent: the stranger's first.
        stranger.sendTo(encodePacket(REPLY_CONNECT, 0, 0x11089070, 99, nullptr, 0), program);
        board.sendTo(encodePacket(REPLY_CONNECT, 0, 0x11089070, 1, nullptr, 0), program);
        sockaddr_in from{};
        board.receive(from);  // the disconnect request
        board.sendTo(encodePacket(REPLY_DISCONNECT, 0, 0, 0, nullptr, 0), program);
    });
    job.waitFor();
    boardSide.join();
    ASSERT_EQ(request.size(), 16u);
    EXPECT_EQ(request[6], CMD_CONNECT);
    EXPECT_TRUE(owner.ended);
    // The stranger's answer is dropped: one hello, the board's own.
    EXPECT_TRUE(loggedWithRetries(
        owner.texts,
        {"--- Тест соединения с платой", "WinSocks 1.1 удачно запущен", "--> Запрос аварийного загрузчика...",
         "<-- Ответил аварийный загрузчик версии 1.1.08.9070 (плата 1)", "--> Команда на разъединение...",
         "<-- Разъединение", "WinSocks 1.1 удачно остановлен", "=== Операция завершена", "Итог: выполнено"}));
}

// Two boards on one port, told apart by address: each gets its own conversation, and each
// keeps the processor code it reported earlier (when it now reports none) apart from the other.
TEST(FlashJob, BoardsOnOnePortAreToldApartByAddress)
{
    TestSocket first("127.0.0.2");
    TestSocket second("127.0.0.3", first.port());
    RecordingOwner owner;
    MainThreadQueue mainThread;
    FlashJobSettings settings = jobOn({"127.0.0.2", "127.0.0.3"}, MODE_TEST_CONNECTION, first.port());
    settings.processorTypes = {{"127.0.0.2", 2}};
    CFlashSM job(settings, owner, mainThread);
    ASSERT_TRUE(job.resume());
    auto serve = [](TestSocket &board, uint32_t number) {
        sockaddr_in program{};
        std::vector<uint8_t> request = board.receive(program);
        if (request.size() < 16 || request[6] != CMD_CONNECT)
            return;
        // The board's number tells the logs apart; the processor code field stays 0.
        board.sendTo(encodePacket(REPLY_CONNECT, 0, 0x11089070, number, nullptr, 0), program);
        request = board.receive(program);
        board.sendTo(encodePacket(REPLY_DISCONNECT, 0, 0, 0, nullptr, 0), program);
    };
    std::thread firstSide(serve, std::ref(first), 2u), secondSide(serve, std::ref(second), 3u);
    job.waitFor();
    firstSide.join();
    secondSide.join();
    EXPECT_EQ(owner.boardOf("<-- Ответил аварийный загрузчик версии 1.1.08.9070 (плата 2)"), 0);
    EXPECT_EQ(owner.boardOf("<-- Ответил аварийный загрузчик версии 1.1.08.9070 (плата 3)"), 1);
    EXPECT_EQ(job.outcome(0).result, BoardOutcome::Done);
    EXPECT_EQ(job.outcome(1).result, BoardOutcome::Done);
    EXPECT_EQ(job.outcome(0).processorType, 2);
    EXPECT_EQ(job.outcome(1).processorType, 0);
    // Each log ends with one closing line; the shared socket's close is told once, by the board
    // that ended last, right before its closing line.
    for (int board : {0, 1}) {
        std::vector<std::string> log;
        for (size_t i = 0; i < owner.texts.size(); ++i)
            if (owner.boards[i] == board)
                log.push_back(owner.texts[i]);
        EXPECT_EQ(std::count(log.begin(), log.end(), "=== Операция завершена"), 1) << board;
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
                  (std::vector<std::string>{"=== Операция завершена", "Итог: выполнено"}))
            << board;
    }
    ASSERT_EQ(std::count(owner.texts.begin(), owner.texts.end(), "WinSocks 1.1 удачно остановлен"), 1);
    ASSERT_GE(owner.texts.size(), 3u);
    const size_t closing = owner.texts.size() - 3;
    EXPECT_EQ(owner.texts[closing], "WinSocks 1.1 удачно остановлен");
    EXPECT_EQ(owner.boards[closing], owner.boards.back());
}

// Neither an unknown mode nor an address that would reach this machine (0.0.0.0) or a
// broadcast gets a datagram out; the job still ends with its closing lines.
TEST(FlashJob, UnknownModeOrBadAddressNeverContactsTheBoard)
{
    const std::string header = "--- Тест соединения с платой";
    struct Case {
        std::string address;
        FlashMode mode;
        std::vector<std::string> first;
    } cases[] = {
        {"127.0.0.1", static_cast<FlashMode>(11), {"Неизвестный режим 11"}},
        {"", MODE_TEST_CONNECTION, {header, "Неверный IP-адрес платы ''"}},
        {"0.0.0.0", MODE_TEST_CONNECTION, {header, "Неверный IP-адрес платы '0.0.0.0'"}},
        {"127.1", MODE_TEST_CONNECTION, {header, "Неверный IP-адрес платы '127.1'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        TestSocket board;
        RecordingOwner owner;
        MainThreadQueue mainThread;
        CFlashSM job(jobOn({c.address}, c.mode, board.port()), owner, mainThread);
        ASSERT_TRUE(job.resume());
        job.waitFor();
        std::vector<std::string> expected = c.first;
        expected.insert(expected.end(), {"WinSocks 1.1 удачно запущен", "WinSocks 1.1 удачно остановлен",
                                         "=== Операция завершена", "Итог: ошибка: " + c.first.back()});
        EXPECT_EQ(owner.texts, expected);
        sockaddr_in from{};
        EXPECT_TRUE(board.receive(from, 200).empty());
    }
}

// Without the privilege to force the size, the system caps the receive buffer; the job says so.
TEST(FlashJob, CappedReceiveBufferIsReported)
{
    TestSocket board;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    constexpr int kAsked = 64 << 20;  // beyond what the system gives without privilege
    FlashJobSettings settings = jobOn({"127.0.0.1"}, static_cast<FlashMode>(11), board.port());
    settings.receiveBufferBytes = kAsked;
    CFlashSM job(settings, owner, mainThread);
    // Capabilities belong to a thread and pass to the threads it starts: the job thread is
    // started from one that gave up CAP_NET_ADMIN.
    bool resumed = false;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        syscall(SYS_capget, &header, caps);
        for (auto &c : caps)
            c.effective &= ~(1u << CAP_NET_ADMIN), c.permitted &= ~(1u << CAP_NET_ADMIN);
        syscall(SYS_capset, &header, caps);
        resumed = job.resume();
    }).join();
    ASSERT_TRUE(resumed);
    job.waitFor();
    std::string limit = readText("/proc/sys/net/core/rmem_max");
    int obtained = std::min(kAsked, std::stoi(limit));
    ASSERT_GE(owner.texts.size(), 2u);
    EXPECT_EQ(owner.texts[1], "Размер приемного буфера сокета уменьшен системой до " +
                                  std::to_string(obtained) + " байт, запрашивалось 67108864 байт");
}

TEST(FlashJob, BusyPortIsReportedAndTheJobStillEnds)
{
    TestSocket taken;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    CFlashSM job(jobOn({"127.0.0.1"}, MODE_TEST_CONNECTION, taken.port(), taken.port()), owner, mainThread);
    ASSERT_TRUE(job.resume());
    job.waitFor();
    ASSERT_EQ(owner.texts.size(), 5u);
    EXPECT_EQ(owner.texts[1].rfind("Не удалось связать свой IP адрес с сокетом (код ошибки:", 0), 0u)
        << owner.texts[1];
    EXPECT_EQ(owner.texts[3], "=== Операция завершена");
    EXPECT_EQ(owner.texts[4], "Итог: ошибка: " + owner.texts[1]);
}

// Every helper starts its clients once boardsim says "listening on": by then its flash must be
// loaded and its socket answer. The NAND file is a pipe here, so boardsim is held inside the
// load for as long as the test keeps the pipe open.
TEST(Boardsim, SaysItListensOnlyOnceItsFlashIsLoaded)
{
    TempDir dir;
    const std::string pipe = dir.path() + "board-nand.bin";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ChildProcess board({binDir() + "/boardsim", "--listen", "127.0.0.1:0", "--nand-file", pipe},
                       dir.path() + "boardsim.out");
    int fd = -1;
    for (int tries = 0; tries < 6000 && fd < 0; ++tries) {
        fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0 && errno == ENXIO)  // boardsim has not opened it yet
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else if (fd < 0)
            break;
    }
    ASSERT_GE(fd, 0) << board.output() << board.errors();
    // boardsim is reading its flash: it may not have told anyone it listens.
    EXPECT_EQ(board.output().find("listening on"), std::string::npos) << board.output();
    const std::vector<uint8_t> flash(8192, 0x5A);
    EXPECT_EQ(write(fd, flash.data(), flash.size()), long(flash.size()));
    close(fd);
    ASSERT_TRUE(board.waitForOutput("listening on")) << board.errors();
    const std::string port = boardsimPort(board.output());
    TestSocket program;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(std::stoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    program.sendTo(encodePacket(CMD_CONNECT, 0, 0, 0, nullptr, 0), to);
    sockaddr_in from{};
    std::vector<uint8_t> reply = program.receive(from);
    ASSERT_FALSE(reply.empty()) << board.output();
    EXPECT_EQ(decodePacket(reply.data(), reply.size()).command, REPLY_CONNECT);
}

// The console: the form's checks and the exit codes.
class ConsoleTest : public ::testing::Test {
protected:
    // boardrecovery --no-gui, its output in files of its own.
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> args)
    {
        args.insert(args.begin(), {binDir() + "/boardrecovery", "--no-gui"});
        return std::make_unique<ChildProcess>(args, dir_.path() + "out" + std::to_string(++runs_));
    }
    ChildProcess &start(std::vector<std::string> args)
    {
        program_ = launch(std::move(args));
        return *program_;
    }
    // A boardsim once it says it listens, and the port it listens on.
    std::pair<std::unique_ptr<ChildProcess>, std::string> launchBoard(const std::vector<std::string> &options)
    {
        std::vector<std::string> argv = {binDir() + "/boardsim", "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto simulator = std::make_unique<ChildProcess>(argv, dir_.path() + "boardsim" +
                                                                  std::to_string(++boards_) + ".out");
        EXPECT_TRUE(simulator->waitForOutput("listening on"));
        std::string port = boardsimPort(simulator->output());
        return {std::move(simulator), port};
    }
    void startBoard(const std::vector<std::string> &options)
    {
        std::tie(board_, port_) = launchBoard(options);
    }
    std::vector<std::string> toBoard() { return toBoard(port_); }
    static std::vector<std::string> toBoard(const std::string &boardPort)
    {
        return {"127.0.0.1", "--board-port", boardPort, "--local-port", "0"};
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> program_, board_;
    std::string port_;
    int runs_ = 0, boards_ = 0;
};

TEST_F(ConsoleTest, ExitCodesAndChecks)
{
    startBoard({});
    std::string image6412 = dir_.file("img6412.bin", 2048);
    std::string image = dir_.file("image.bin", 3000);
    std::string big = dir_.file("big.bin", 851969);
    struct Row {
        std::vector<std::string> args;
        int exit;
        std::string errors;  // part of what stderr says; stdout is then empty (no job ran)
    } rows[] = {
        {{"--mode", "test"}, 0, ""},
        {{image6412, "--mode", "write"}, 1, ""},  // the processor gate logs an error line
        {{"--mode", "nonsense"}, 2, "unknown mode 'nonsense'"},
        {{"--mode", "write"}, 2, "needs an image"},
        {{"1.2.3", "--mode", "test"}, 2, "'1.2.3' is neither"},
        {{"0.0.0.0", "--mode", "test"}, 2, "'0.0.0.0' is neither"},
        // Restores and erases need an answer; without a terminal only --yes gives it.
        {{"--mode", "erase-nand"}, 2, "ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш NAND"},
        {{"--mode", "erase-nand", "--yes"}, 0, ""},
        {{"--mode", "erase-nand", "--yes", "--verify"}, 2, "--verify: the board cannot read back"},
        // The board holds no written image yet: the answer to "are they the same?" is no.
        {{image, "--mode", "compare"}, 3, ""},
        {{image, "--mode", "write"}, 0, ""},
        {{image, "--mode", "compare"}, 0, ""},
        // 851969 bytes: refused before any job in start mode, handed to the engine in restore mode.
        {{big, "--mode", "start"},
         1,
         "Слишком большой файл образа 851969, должен быть не более 851968 байт!"},
        {{big, "--mode", "restore-am29", "--yes"}, 0, ""},
    };
    for (const auto &row : rows) {
        std::vector<std::string> a = toBoard();
        a.insert(a.end(), row.args.begin(), row.args.end());
        std::string what = row.args.back() + " " + row.args.front();
        EXPECT_EQ(start(a).wait(), row.exit) << what << "\n" << program_->output() << program_->errors();
        if (!row.errors.empty()) {
            EXPECT_NE(program_->errors().find(row.errors), std::string::npos) << what << program_->errors();
            EXPECT_EQ(program_->output(), "") << what;
        } else {
            // The run's last lines: the end and its verdict, which says done exactly when it exits 0.
            auto texts = logTexts(program_->output());
            ASSERT_GE(texts.size(), 2u) << what;
            EXPECT_EQ(texts[texts.size() - 2], "=== Операция завершена") << what;
            EXPECT_EQ(texts.back().rfind("Итог: ", 0), 0u) << what;
            EXPECT_EQ(texts.back() == "Итог: выполнено", row.exit == 0) << what << texts.back();
        }
    }
    // Each line carries the form's time stamp "yyyy.mm.dd hh:nn:ss.zzz ".
    const std::string shape = "dddd.dd.dd dd:dd:dd.ddd --- ";
    std::string first = program_->output().substr(0, shape.size());
    ASSERT_EQ(first.size(), shape.size());
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(first[i])) != 0
                                    : first[i] == shape[i])
            << program_->output();
    EXPECT_NE(program_->output().find("<-- Образ AM29 удачно записан во флеш"), std::string::npos)
        << program_->output();
}

// --verify reads back in the same run what a write or restore wrote, against a good board and
// against one whose flash spoils block 5 (of the image, of AM29) or the eighth block of NAND
// part 2 after writing. Processor code 2 paces uploads by eight blocks, so NAND takes seconds.
TEST_F(ConsoleTest, VerifyReadsBackWhatWasWritten)
{
    const std::string image = dir_.file("image.bin", 30 * 1024);
    const std::string am29 = dir_.file("am29.bin", 1 << 20, 5);
    const std::string nand = dir_.file("nand.bin", 32u << 20, 9);
    dir_.file("nand.bad", 4096, 3);
    constexpr uint32_t kNandBlock = 2 * 8192 + 7;
    struct Row {
        std::string mode, file;
        int exit;
        std::string verdict;
        std::string closing;  // the line after "=== Операция завершена"
    };
    const std::string same = "Итог: выполнено";
    const std::string differ = "Итог: образ в плате и файл отличаются";
    const std::vector<Row> good = {
        {"write", image, 0, "Проверка: образ в плате совпадает с файлом '" + image + "'", same},
        {"restore-am29", am29, 0, "Проверка: флеш AM29 совпадает с файлом '" + am29 + "' (1048576 байт)",
         same},
        {"restore-nand", nand, 0, "Проверка: флеш NAND совпадает с файлом '" + nand + "' (33554432 байт)",
         same},
    };
    const std::vector<Row> spoilt = {
        {"write", image, 3,
         "Проверка: образ в плате отличается от файла '" + image +
             "' (плата не сообщает, какой блок отличается)",
         differ},
        {"restore-am29", am29, 3,
         "Проверка: флеш AM29 отличается от файла '" + am29 +
             "', первый отличающийся блок по смещению 0x00001400 (адрес 0x90001400)",
         differ + ": первый отличающийся блок по смещению 0x00001400"},
        {"restore-nand", nand, 3,
         "Проверка: флеш NAND отличается от файла '" + nand +
             "', первый отличающийся блок по смещению 0x01001C00 (адрес 0xB1001C00)",
         differ + ": первый отличающийся блок по смещению 0x01001C00"},
    };
    for (const auto &[options, rows] :
         {std::pair{std::vector<std::string>{"--processor", "2"}, good},
          std::pair{std::vector<std::string>{"--processor", "2", "--corrupt-written-block", "5"},
                    std::vector<Row>{spoilt[0], spoilt[1]}},
          std::pair{std::vector<std::string>{"--processor", "2", "--corrupt-written-block",
                                             std::to_string(kNandBlock)},
                    std::vector<Row>{spoilt[2]}}}) {
        startBoard(options);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.mode + " " + options.back());
            std::vector<std::string> a = toBoard();
            a.insert(a.end(), {row.file, "--mode", row.mode, "--yes", "--verify"});
            EXPECT_EQ(start(a).wait(), row.exit) << program_->output() << program_->errors();
            auto texts = withoutProgress(logTexts(program_->output()));
            ASSERT_GE(texts.size(), 3u) << program_->output();
            // The verdict closes the read-back, before the socket's closing lines.
            auto verdict = std::find(texts.begin(), texts.end(), row.verdict);
            ASSERT_NE(verdict, texts.end()) << program_->output();
            EXPECT_EQ(std::count_if(
                          texts.begin(), verdict,
                          [](const std::string &t) { return t.rfind("--- Проверка записанного", 0) == 0; }),
                      1)
                << program_->output();
            EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
                      (std::vector<std::string>{"=== Операция завершена", row.closing}));
        }
    }
    // The read-back of a NAND that differs in part 2 stops there: part 3 is never asked for.
    EXPECT_EQ(program_->output().find("--> Команда на чтение дампа флеш NAND (часть 3)"), std::string::npos)
        << program_->output();
}

// A write that failed is not verified: nothing was written that could be checked.
TEST_F(ConsoleTest, VerifyNeverFollowsAFailedWrite)
{
    startBoard({"--processor", "2"});
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {dir_.file("img6713.bin", 2048), "--mode", "write", "--verify"});
    EXPECT_EQ(start(a).wait(), 1) << program_->output();
    EXPECT_NE(program_->output().find("Тип процессора в названии образа не соответствует процессору платы"),
              std::string::npos);
    EXPECT_EQ(program_->output().find("Проверка"), std::string::npos) << program_->output();
    EXPECT_EQ(board_->output().find("compare"), std::string::npos) << board_->output();
}

// Ctrl-C and SIGTERM abort as the Abort button does and end with the shell's codes for them.
TEST_F(ConsoleTest, SignalsAbortWithTheShellsCodes)
{
    startBoard({"--silent-phase", "3"});
    std::string dump = dir_.file("am29.bin", 0x400000);
    for (auto [signalNumber, exit] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signalNumber);
        std::vector<std::string> a = toBoard();
        a.insert(a.end(), {dump, "--mode", "restore-am29", "--yes"});
        ChildProcess &run = start(a);
        ASSERT_TRUE(run.waitForOutput("--> Закачка данных...")) << run.output();
        run.signal(signalNumber);
        EXPECT_EQ(run.wait(), exit);
        auto texts = withoutProgress(logTexts(run.output()));
        ASSERT_GE(texts.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()),
                  (std::vector<std::string>{"Операция прервана оператором", "--> Команда на разъединение...",
                                            "WinSocks 1.1 удачно остановлен", "=== Операция завершена",
                                            "Итог: прервано оператором"}))
            << run.output();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Данные удачно закачаны"), 0);
    }
}

// A restarting board that never answers again: the operation ends by itself.
TEST_F(ConsoleTest, RestartOfABoardThatGoesQuietEndsByItself)
{
    startBoard({"--silent-phase", "4", "--silent-phase", "5"});
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "restart"});
    EXPECT_EQ(start(a).wait(), 1);
    auto texts = logTexts(program_->output());
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 9, texts.end()),
              (std::vector<std::string>{"--> Команда на рестарт платы...", "Таймаут в фазе рестарта платы",
                                        "--> Команда на разъединение...", "--> Команда на разъединение...",
                                        "--> Команда на разъединение...", "Таймаут в фазе разъединения",
                                        "WinSocks 1.1 удачно остановлен", "=== Операция завершена",
                                        "Итог: плата не ответила: Таймаут в фазе рестарта платы"}))
        << program_->output();
}

// Loss, duplicates and reordering make stray late replies that the engine logs at error level and
// goes on from. A write whose image reaches the board byte for byte is done whatever the seed; a
// board that never answers the write command still fails the run.
TEST_F(ConsoleTest, VerdictUnderLossDuplicatesAndReorderingFollowsTheResult)
{
    const std::string image = dir_.file("image.bin", 64 * 1024 + 17, 9);
    // The seeds' writes are independent and mostly wait out lost replies: they go all at once,
    // each with a board of its own, and are checked one after another.
    struct SeedRun {
        const char *seed;
        std::string written;
        std::unique_ptr<ChildProcess> board, program;
    };
    std::vector<SeedRun> seedRuns;
    for (const char *seed : {"1", "2", "3", "4"}) {
        const std::string written = dir_.path() + "written" + seed + ".bin";
        auto [seedBoard, seedPort] = launchBoard(
            {"--loss", "8", "--duplicate", "8", "--reorder", "--seed", seed, "--image-file", written});
        std::vector<std::string> a = toBoard(seedPort);
        a.insert(a.end(), {image, "--mode", "write"});
        seedRuns.push_back({seed, written, std::move(seedBoard), launch(a)});
    }
    int strayLines = 0;
    for (const SeedRun &run : seedRuns) {
        SCOPED_TRACE(run.seed);
        EXPECT_EQ(run.program->wait(), 0) << run.program->output();
        EXPECT_EQ(TempDir::read(run.written), TempDir::read(image));
        auto texts = logTexts(run.program->output());
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], "=== Операция завершена");
        EXPECT_EQ(texts.back(), "Итог: выполнено") << run.program->output();
        strayLines += int(std::count_if(texts.begin(), texts.end(), [](const std::string &t) {
            return t.rfind("Неизвестный ответ", 0) == 0;
        }));
    }
    // The faults did what they are for: some late reply was logged as an error on the way.
    EXPECT_GT(strayLines, 0);
}

// An image named for another processor is refused by the board's gate, through the same faults.
TEST_F(ConsoleTest, RefusalUnderLossDuplicatesAndReorderingFailsTheRun)
{
    const std::string other = dir_.file("image6412.bin", 4096);
    for (const char *seed : {"1", "2"}) {
        SCOPED_TRACE(seed);
        startBoard({"--loss", "8", "--duplicate", "8", "--reorder", "--seed", seed});
        std::vector<std::string> a = toBoard();
        a.insert(a.end(), {other, "--mode", "write"});
        EXPECT_EQ(start(a).wait(), 1) << program_->output();
        auto texts = logTexts(program_->output());
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(),
                  "Итог: ошибка: Тип процессора в названии образа не соответствует процессору платы")
            << program_->output();
    }
}

TEST_F(ConsoleTest, DumpDirectoryThatCannotBeMadeSendsNothing)
{
    startBoard({});
    std::string file = dir_.file("plain", 10);
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "dump-nand", "--dump-dir", file + "/dumps"});
    EXPECT_EQ(start(a).wait(), 1);
    auto texts = logTexts(program_->output());
    ASSERT_EQ(texts.size(), 6u) << program_->output();
    EXPECT_EQ(texts[2].rfind("Не удалось создать путь для дампа '" + file + "/dumps/' (код ошибки:", 0), 0u)
        << texts[2];
    EXPECT_EQ(board_->output().find("connect"), std::string::npos) << board_->output();
    EXPECT_FALSE(std::filesystem::exists(file + "/dumps"));
}

TEST_F(ConsoleTest, DumpSurvivesReorderedDuplicatedAndCorruptedReplies)
{
    std::string clean = dir_.path() + "clean/", faulty = dir_.path() + "faulty/";
    std::filesystem::create_directories(clean);
    std::filesystem::create_directories(faulty);
    startBoard({});
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "dump-am29", "--dump-dir", clean});
    ASSERT_EQ(start(a).wait(), 0) << program_->output();

    startBoard({"--reorder", "--duplicate", "10", "--corrupt", "1", "--seed", "3"});
    a = toBoard();
    a.insert(a.end(), {"--mode", "dump-am29", "--dump-dir", faulty});
    // The ignored corrupt replies were recovered from: the dump is whole, so the run is done.
    EXPECT_EQ(start(a).wait(), 0) << program_->output();
    std::string out = program_->output();
    EXPECT_NE(out.find("Неверная контрольная сумма, игнорируем сообщение"), std::string::npos);
    EXPECT_NE(out.find("Дамп удачно записан в файл " + faulty), std::string::npos) << out;
    auto only = [](const std::string &folder) {
        std::filesystem::directory_iterator it(folder);
        return it == std::filesystem::directory_iterator() ? std::string() : it->path().string();
    };
    ASSERT_FALSE(only(faulty).empty());
    EXPECT_EQ(TempDir::read(only(faulty)), TempDir::read(only(clean)));
}

// A console against a board whose NAND flash has its masks beside it (board-nand.bad).
class NandDumpConsoleTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < masks_.size(); ++i)
            masks_[i] = uint8_t(i % 251 + i / 1024);
        dir_.write("board-nand.bad", masks_);
    }
    // Dumps the board into folder; the name of what it left there, without its extension.
    std::string dumpInto(const std::string &folder, int exit)
    {
        std::filesystem::create_directories(folder);
        std::vector<std::string> a = toBoard();
        a.insert(a.end(), {"--mode", "dump-nand", "--dump-dir", folder});
        int code = start(a).wait();
        // A duplicated reply that comes in a later phase is logged as an error: only the end
        // of the dump tells whether it is complete.
        if (exit >= 0) {
            EXPECT_EQ(code, exit) << program_->output();
        }
        std::filesystem::directory_iterator it(folder);
        return it == std::filesystem::directory_iterator() ? std::string() : it->path().stem().string();
    }

    std::string flash_ = dir_.file("board-nand.bin", 32u << 20, 5);
    std::vector<uint8_t> masks_ = std::vector<uint8_t>(4 * 1024);
};

// NAND dumps whose masks come after their data, through loss, reordering and duplicates: dump
// and masks are the board's byte for byte and restore onto a blank board.
TEST_F(NandDumpConsoleTest, NandDumpsUnderFaultsKeepEveryMask)
{
    startBoard({"--nand-file", flash_, "--mask-order", "after", "--loss", "1", "--duplicate", "10",
                "--reorder", "--seed", "11"});
    std::string faulty = dir_.path() + "faulty/";
    std::string name = dumpInto(faulty, -1);
    ASSERT_FALSE(name.empty());
    auto texts = logTexts(program_->output());
    EXPECT_EQ(texts[texts.size() - 5], "<-- Разъединение: NAND флеш прочитана полностью")
        << program_->output();
    EXPECT_EQ(texts[texts.size() - 4], "Дамп полностью сохранён в файл " + faulty + name + ".bin");
    EXPECT_EQ(TempDir::read(faulty + name + ".bin"), TempDir::read(flash_));
    EXPECT_EQ(TempDir::read(faulty + name + ".bad"), masks_);

    std::string blank = dir_.path() + "blank-nand.bin";
    startBoard({"--processor", "2", "--nand-file", blank});
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {faulty + name + ".bin", "--mode", "restore-nand", "--yes"});
    EXPECT_EQ(start(a).wait(), 0) << program_->output();
    EXPECT_EQ(TempDir::read(blank), TempDir::read(flash_));
    EXPECT_EQ(TempDir::read(dir_.path() + "blank-nand.bad"), masks_);
}

// A mask the board never sends is named, and its place in the mask file stays zero.
TEST_F(NandDumpConsoleTest, AMaskNeverSentIsNamedAndLeftZero)
{
    startBoard({"--nand-file", flash_, "--mask-skip", "1"});
    std::string gap = dir_.path() + "gap/";
    std::string name = dumpInto(gap, 1);
    auto texts = logTexts(program_->output());
    // Kept under the incomplete name, with the marker that says what it lacks.
    EXPECT_EQ(texts[texts.size() - 4],
              "Дамп NAND неполон: нет масок BAD-блоков частей 1; он сохранён под именем " + gap + name +
                  ".bin, недостающее перечислено в файле " + gap + name + ".missing");
    EXPECT_EQ(name.substr(name.size() - 11), "_incomplete");
    std::vector<uint8_t> expected = masks_;
    std::fill(expected.begin() + 1024, expected.begin() + 2048, 0);
    EXPECT_EQ(TempDir::read(gap + name + ".bad"), expected);
    EXPECT_EQ(TempDir::read(gap + name + ".bin"), TempDir::read(flash_));
}

// The restores refuse what is not known to be whole unless told --restore-incomplete. Nothing is
// sent to the board when refused. Here a dump killed halfway: under its incomplete name, with a
// marker naming the parts it has.
TEST_F(ConsoleTest, RestoreRefusesADumpKilledHalfway)
{
    std::string flash = dir_.file("board-nand.bin", 32u << 20, 9);
    // Masks after their data, one block a millisecond: once the marker names part 0 and its mask,
    // part 1's data takes seconds and the marker is not rewritten meanwhile, so the kill lands
    // between two rewrites and the marker read below is the one the program left.
    startBoard({"--nand-file", flash, "--mask-order", "after", "--dump-burst", "1"});
    std::string killed = dir_.path() + "killed/";
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "dump-nand", "--dump-dir", killed});
    ChildProcess &dump = start(a);
    ASSERT_TRUE(dump.waitForOutput("Дамп удачно записан в файл ")) << dump.output();
    auto partZeroMarked = [&] {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(killed, ec))
            if (entry.path().extension() == ".missing") {
                std::string text = readText(entry.path().string());
                return text.find("parts-stored: 0\n") != std::string::npos &&
                       text.find("masks-stored: 0\n") != std::string::npos;
            }
        return false;
    };
    for (int tries = 0; tries < 6000 && !partZeroMarked(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(partZeroMarked()) << dump.output();
    dump.signal(SIGKILL);
    dump.wait();
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(killed))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << dump.output();
    EXPECT_EQ(names[0].substr(names[0].size() - 15), "_incomplete.bad");
    EXPECT_EQ(names[1].substr(names[1].size() - 15), "_incomplete.bin");
    EXPECT_EQ(names[2].substr(names[2].size() - 19), "_incomplete.missing");
    std::string half = killed + names[1];
    std::string marker = readText(killed + names[2]);
    EXPECT_NE(marker.find("finished: no\n"), std::string::npos) << marker;
    EXPECT_NE(marker.find("parts-stored: 0"), std::string::npos) << marker;
    // No flash is touched: a restore of it is refused before the board is asked anything.
    startBoard({"--nand-file", dir_.path() + "blank.bin"});
    a = toBoard();
    a.insert(a.end(), {half, "--mode", "restore-nand", "--yes"});
    EXPECT_EQ(start(a).wait(), 1);
    EXPECT_EQ(program_->output(), "");
    EXPECT_NE(program_->errors().find("Дамп '" + half + "' неполон: нет частей "), std::string::npos)
        << program_->errors();
    EXPECT_NE(program_->errors().find("--restore-incomplete"), std::string::npos) << program_->errors();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "blank.bin"));
}

// Here a whole dump whose .bad was then cut to 3072 bytes: refused, and restored only when told
// --restore-incomplete.
TEST_F(ConsoleTest, RestoreRefusesAWholeDumpWhoseMasksWereCutShort)
{
    std::string flash = dir_.file("board-nand.bin", 32u << 20, 9);
    startBoard({"--nand-file", flash});
    std::string whole = dir_.path() + "whole/";
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "dump-nand", "--dump-dir", whole});
    ASSERT_EQ(start(a).wait(), 0) << program_->output();
    std::string dumpFile;
    for (const auto &entry : std::filesystem::directory_iterator(whole))
        if (entry.path().extension() == ".bin")
            dumpFile = entry.path().string();
    ASSERT_EQ(TempDir::read(dumpFile), TempDir::read(flash));
    std::filesystem::resize_file(badBlockPathOf(dumpFile), 3072);
    startBoard({"--nand-file", dir_.path() + "blank.bin"});
    a = toBoard();
    a.insert(a.end(), {dumpFile, "--mode", "restore-nand", "--yes"});
    EXPECT_EQ(start(a).wait(), 1);
    EXPECT_NE(program_->errors().find("Слишком маленький файл описания BAD-блоков '" +
                                      badBlockPathOf(dumpFile) +
                                      "' 3072 байт, должен быть не менее 4096 байт"),
              std::string::npos)
        << program_->errors();
    a.push_back("--restore-incomplete");
    EXPECT_EQ(start(a).wait(), 0) << program_->output();
    EXPECT_NE(program_->output().find("неописанные блоки будут считаться нормальными"), std::string::npos);
    EXPECT_EQ(TempDir::read(dir_.path() + "blank.bin"), TempDir::read(flash));
}

}  // namespace
}  // namespace boardrecovery::test
