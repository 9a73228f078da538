// The job thread and the console over real UDP on loopback, with moved ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "boardrecovery/board_packet.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"
#include "child_process.h"
#include "temp_dir.h"

namespace boardrecovery::test {
namespace {

// A bound loopback UDP socket standing in for a board.
class TestSocket {
public:
    TestSocket()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~TestSocket() { close(fd_); }
    uint16_t port() const { return port_; }
    // The next datagram within the bound; its sender in from.
    std::vector<uint8_t> receive(sockaddr_in &from, int boundMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, boundMs) <= 0)
            return {};
        uint8_t buffer[2048];
        socklen_t n = sizeof from;
        long size = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &n);
        return std::vector<uint8_t>(buffer, buffer + std::max(0L, size));
    }
    void sendTo(const std::vector<uint8_t> &bytes, const sockaddr_in &to)
    {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class RecordingOwner : public FlashJobOwner {
public:
    void addLogLine(LogLevel, const std::string &text) override { texts.push_back(text); }
    void endOfJob() override { ended = true; }
    std::vector<std::string> texts;
    bool ended = false;
};

TEST(FlashJob, OnlyTheBoardsWholeSocketAddressIsHeard)
{
    TestSocket board, stranger;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    CFlashSM job({"127.0.0.1", "127.0.0.1", "", MODE_TEST_CONNECTION, board.port(), 0}, owner, mainThread);
    job.resume();
    sockaddr_in program{};
    std::vector<uint8_t> request;
    // Serve the job's log calls while waiting for its connect request.
    std::thread boardSide([&] {
        request = board.receive(program);
        // Same address, other port: dropped. Then the board itself answers.
        stranger.sendTo(encodePacket(REPLY_CONNECT, 0, 0x11089070, 99, nullptr, 0), program);
        usleep(50000);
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
    EXPECT_EQ(owner.texts,
              (std::vector<std::string>{"--- Тест соединения с платой", "WinSocks 1.1 удачно запущен",
                                        "--> Запрос аварийного загрузчика...",
                                        "<-- Ответил аварийный загрузчик версии 1.1.08.9070 (плата 1)",
                                        "--> Команда на разъединение...", "<-- Разъединение",
                                        "WinSocks 1.1 удачно остановлен", "=== Операция завершена"}));
}

TEST(FlashJob, UnknownModeNeverContactsTheBoard)
{
    TestSocket board;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    CFlashSM job({"127.0.0.1", "127.0.0.1", "", 11, board.port(), 0}, owner, mainThread);
    job.resume();
    job.waitFor();
    EXPECT_EQ(owner.texts,
              (std::vector<std::string>{"Неизвестный режим 11", "WinSocks 1.1 удачно запущен",
                                        "WinSocks 1.1 удачно остановлен", "=== Операция завершена"}));
    sockaddr_in from{};
    EXPECT_TRUE(board.receive(from, 200).empty());
}

TEST(FlashJob, BusyPortIsReportedAndTheJobStillEnds)
{
    TestSocket taken;
    RecordingOwner owner;
    MainThreadQueue mainThread;
    CFlashSM job({"127.0.0.1", "127.0.0.1", "", MODE_TEST_CONNECTION, taken.port(), taken.port()}, owner,
                 mainThread);
    job.resume();
    job.waitFor();
    ASSERT_EQ(owner.texts.size(), 4u);
    EXPECT_EQ(owner.texts[1].rfind("Не удалось связать свой IP адрес с сокетом (код ошибки:", 0), 0u)
        << owner.texts[1];
    EXPECT_EQ(owner.texts[3], "=== Операция завершена");
}

// The console: the form's checks and the exit codes.
class ConsoleTest : public ::testing::Test {
protected:
    ChildProcess &start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {binDir() + "/boardrecovery", "--no-gui"});
        program = std::make_unique<ChildProcess>(args, dir.path() + "out" + std::to_string(++runs));
        return *program;
    }
    void startBoard(const std::vector<std::string> &options)
    {
        std::vector<std::string> argv = {binDir() + "/boardsim", "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        board = std::make_unique<ChildProcess>(argv, dir.path() + "boardsim.out");
        ASSERT_TRUE(board->waitForOutput("listening on"));
        std::string out = board->output();
        port = out.substr(out.rfind(':') + 1, out.find('\n') - out.rfind(':') - 1);
    }
    std::vector<std::string> toBoard() { return {"127.0.0.1", "--board-port", port, "--local-port", "0"}; }

    TempDir dir;
    std::unique_ptr<ChildProcess> program, board;
    std::string port;
    int runs = 0;
};

TEST_F(ConsoleTest, ExitCodesAndChecks)
{
    startBoard({});
    auto args = [&](std::initializer_list<std::string> extra) {
        std::vector<std::string> a = toBoard();
        a.insert(a.end(), extra);
        return a;
    };
    EXPECT_EQ(start(args({"--mode", "test"})).wait(), 0);
    EXPECT_EQ(logTexts(program->output()).back(), "=== Операция завершена");
    // Each line carries the form's time stamp "yyyy.mm.dd hh:nn:ss.zzz ".
    const std::string shape = "dddd.dd.dd dd:dd:dd.ddd --- ";
    std::string first = program->output().substr(0, shape.size());
    ASSERT_EQ(first.size(), shape.size());
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(first[i])) != 0
                                    : first[i] == shape[i])
            << program->output();

    // The processor gate logs an error line: exit 1.
    std::string image6412 = dir.file("img6412.bin", 2048);
    EXPECT_EQ(start(args({image6412, "--mode", "write"})).wait(), 1);

    EXPECT_EQ(start(args({"--mode", "nonsense"})).wait(), 2);
    EXPECT_EQ(start(args({"--mode", "write"})).wait(), 2);  // no image

    // Restores and erases need an answer; without a terminal only --yes gives it.
    EXPECT_EQ(start(args({"--mode", "erase-nand"})).wait(), 2);
    EXPECT_NE(program->errors().find("ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш NAND"), std::string::npos);
    EXPECT_EQ(program->output(), "");
    EXPECT_EQ(start(args({"--mode", "erase-nand", "--yes"})).wait(), 0);

    // 851969 bytes: refused before any job in start mode, handed to the engine in restore mode.
    std::string big = dir.file("big.bin", 851969);
    EXPECT_EQ(start(args({big, "--mode", "start"})).wait(), 1);
    EXPECT_NE(program->errors().find("Слишком большой файл образа 851969, должен быть не более 851968 байт!"),
              std::string::npos);
    EXPECT_EQ(program->output(), "");
    EXPECT_EQ(start(args({big, "--mode", "restore-am29", "--yes"})).wait(), 0);
    EXPECT_NE(program->output().find("<-- Образ AM29 удачно записан во флеш"), std::string::npos)
        << program->output();
}

TEST_F(ConsoleTest, DumpSurvivesReorderedDuplicatedAndCorruptedReplies)
{
    std::string clean = dir.path() + "clean/", faulty = dir.path() + "faulty/";
    std::filesystem::create_directories(clean);
    std::filesystem::create_directories(faulty);
    startBoard({});
    std::vector<std::string> a = toBoard();
    a.insert(a.end(), {"--mode", "dump-am29", "--dump-dir", clean});
    ASSERT_EQ(start(a).wait(), 0) << program->output();

    startBoard({"--reorder", "--duplicate", "10", "--corrupt", "1", "--seed", "3"});
    a = toBoard();
    a.insert(a.end(), {"--mode", "dump-am29", "--dump-dir", faulty});
    start(a).wait();
    std::string out = program->output();
    EXPECT_NE(out.find("Неверная контрольная сумма, игнорируем сообщение"), std::string::npos);
    EXPECT_NE(out.find("Дамп удачно записан в файл " + faulty), std::string::npos) << out;
    auto only = [](const std::string &folder) {
        std::filesystem::directory_iterator it(folder);
        return it == std::filesystem::directory_iterator() ? std::string() : it->path().string();
    };
    ASSERT_FALSE(only(faulty).empty());
    EXPECT_EQ(TempDir::read(only(faulty)), TempDir::read(only(clean)));
}

}  // namespace
}  // namespace boardrecovery::test
