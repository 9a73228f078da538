#include "boardrecovery/flash_sm.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "boardrecovery/board_checksum.h"
#include "boardrecovery/board_packet.h"
#include "boardrecovery/command_line.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_host.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/udp_socket.h"

namespace boardrecovery {
namespace {

constexpr int kSendBufferBytes = 0x100000;
// The loop sleeps on the socket until a datagram, the deadline or an abort request (which
// wakes it), so it neither spins nor wakes up for nothing; this bounds a wait without deadline.
constexpr long long kIdleWaitNs = 1'000'000'000;
constexpr long long kPaceNs = 1'000'000;
constexpr long long kNsPerMs = 1'000'000;

// The processor code the last board reported; the next operation starts from it, as the one
// engine of the program keeps it from operation to operation.
std::atomic<int> lastProcessorType{0};

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string modeHeader(int mode, const std::string &path)
{
    switch (mode) {
    case MODE_COMPARE:
        return "--- Сравнение с образом из файла '" + path + "'";
    case MODE_WRITE_IMAGE:
        return "--- Запись образа из файла '" + path + "'";
    case MODE_DUMP_AM29:
        return "--- Чтение дампа флеш AM29";
    case MODE_DUMP_NAND:
        return "--- Чтение дампа флеш NAND";
    case MODE_RESTORE_AM29:
        return "--- Восстановление флеш AM29 из дампа";
    case MODE_RESTORE_NAND:
        return "--- Восстановление флеш NAND из дампа";
    case MODE_START_IMAGE:
        return "--- Старт образа из файла '" + path + "'";
    case MODE_ERASE_AM29:
        return "--- Стирание флеш AM29";
    case MODE_ERASE_NAND:
        return "--- Стирание флеш NAND";
    case MODE_RESTART:
        return "--- Рестарт платы";
    case MODE_TEST_CONNECTION:
        return "--- Тест соединения с платой";
    default:
        return {};
    }
}

std::string code()
{
    return std::to_string(UdpSocket::lastError()) + ")";
}

}  // namespace

class CFlashSM::Job final : public FlashHost {
public:
    Job(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread)
        : settings_(std::move(settings)), owner_(owner), mainThread_(mainThread)
    {
    }

    void execute();
    void wake() { socket_.wake(); }

    std::atomic<bool> terminated{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> imagesDiffer{false};
    mutable std::mutex progressMutex_;
    FlashProgress snapshot_;
    long long waitEndNs_ = 0;  // with snapshot_.waitTotalMs, under progressMutex_

    // FlashHost
    void log(LogLevel level, const std::string &text) override
    {
        mainThread_.call([&] { owner_.addLogLine(level, text); });
    }
    void send(const uint8_t *bytes, size_t count) override
    {
        if (socket_.sendTo(bytes, count, board_) != long(count))
            log(LOG_ERROR, "Не удалось отослать UDP пакет (код ошибки:" + code());
    }
    void setDeadline(uint32_t ms) override
    {
        if (ms == 0) {
            deadlineArmed_ = false;
            engine_.onDeadline();
            return;
        }
        deadlineArmed_ = true;
        deadlineNs_ = monotonicNs() + (long long)ms * kNsPerMs;
    }
    void clearDeadline() override
    {
        deadlineArmed_ = false;
        std::lock_guard lock(progressMutex_);
        snapshot_.waitTotalMs = 0;
    }
    void phaseWait(uint32_t ms) override
    {
        std::lock_guard lock(progressMutex_);
        snapshot_.waitTotalMs = ms;
        waitEndNs_ = monotonicNs() + (long long)ms * kNsPerMs;
    }
    void finish() override { finished_ = true; }
    bool pace() override;
    // Only the snapshot changes here: the owner polls it, so a slow window never holds up
    // the blocks that are being sent.
    void progress(const FlashProgress &reported) override
    {
        FlashProgress p = reported;
        std::lock_guard lock(progressMutex_);
        // Within one transfer the figure only grows: acknowledgements of blocks already shown
        // as sent must not move the bar back.
        bool sameTransfer = snapshot_.active && p.active && p.kind == snapshot_.kind &&
                            p.part == snapshot_.part && p.totalBlocks == snapshot_.totalBlocks &&
                            p.doneBlocks != 0;
        if (sameTransfer && p.doneBlocks < snapshot_.doneBlocks)
            p.doneBlocks = snapshot_.doneBlocks;
        p.waitTotalMs = snapshot_.waitTotalMs;
        snapshot_ = p;
    }
    std::tm localTime() override
    {
        std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return t;
    }

private:
    bool openSocket();
    void closeSocket();
    void receiveWaiting(bool dispatch);
    void dispatch(const uint8_t *bytes, size_t size);

    FlashJobSettings settings_;
    FlashJobOwner &owner_;
    MainThreadQueue &mainThread_;
    FlashEngine engine_{*this, lastProcessorType.load()};
    UdpSocket socket_;
    bool layerStarted_ = false;
    bool socketOpen_ = false;
    sockaddr_in local_{};
    sockaddr_in board_{};
    bool finished_ = false;
    bool deadlineArmed_ = false;
    long long deadlineNs_ = 0;
    long long paceNs_ = 0;  // when the last paced unit was due
    uint8_t buffer_[kReceiveBufferSize];
    // Separate, because pausing between blocks receives while a reply in buffer_ is being handled.
    uint8_t paceBuffer_[kReceiveBufferSize];
    // Replies that arrived while the engine was busy sending blocks; handled in order afterwards.
    std::deque<std::vector<uint8_t>> backlog_;
};

bool CFlashSM::Job::openSocket()
{
    // The BSD layer needs no start-up; it always grants 1.1.
    layerStarted_ = true;
    if (!socket_.open()) {
        log(LOG_ERROR, "Не удалось открыть сокет (код ошибки:" + code());
        return false;
    }
    local_ = UdpSocket::address(settings_.localAddress, settings_.localPort);
    board_ = UdpSocket::address(boardAddressOf(settings_.boardAddress), settings_.boardPort);
    if (!socket_.bind(local_)) {
        log(LOG_ERROR, "Не удалось связать свой IP адрес с сокетом (код ошибки:" + code());
        socket_.close();
        return false;
    }
    if (!socket_.setReceiveBuffer(settings_.receiveBufferBytes)) {
        log(LOG_ERROR, "Не удалось настроить приемный буфер сокета (код ошибки:" + code());
        socket_.close();
        return false;
    }
    // Without the privilege to force it, the system caps the size; a smaller buffer can drop
    // part of a burst of replies and cost retries, so the operator hears of it.
    if (int obtained = socket_.receiveBufferSize(); obtained < settings_.receiveBufferBytes)
        log(LOG_WARNING, "Размер приемного буфера сокета уменьшен системой до " + std::to_string(obtained) +
                             " байт, запрашивалось " + std::to_string(settings_.receiveBufferBytes) +
                             " байт");
    if (!socket_.setSendBuffer(kSendBufferBytes)) {
        log(LOG_ERROR, "Не удалось настроить передающий буфер сокета (код ошибки:" + code());
        socket_.close();
        return false;
    }
    log(LOG_INFO, "WinSocks " + std::to_string(UdpSocket::kLayerMajor) + "." +
                      std::to_string(UdpSocket::kLayerMinor) + " удачно запущен");
    socketOpen_ = true;
    return true;
}

void CFlashSM::Job::closeSocket()
{
    if (socketOpen_ && !socket_.close())
        log(LOG_ERROR, "Не удалось закрыть сокет (код ошибки:" + code());
    if (layerStarted_)
        log(LOG_INFO, "WinSocks " + std::to_string(UdpSocket::kLayerMajor) + "." +
                          std::to_string(UdpSocket::kLayerMinor) + " удачно остановлен");
    socketOpen_ = false;
    layerStarted_ = false;
}

void CFlashSM::Job::dispatch(const uint8_t *bytes, size_t size)
{
    if (auto problem = validatePacket(bytes, size)) {
        log(LOG_ERROR, *problem);
        return;
    }
    engine_.onReply(bytes, size);
}

// Reads every waiting datagram; those from the board are handled now or kept for later.
void CFlashSM::Job::receiveWaiting(bool now)
{
    while (true) {
        sockaddr_in from{};
        socklen_t fromLength = 0;
        uint8_t *buffer = now ? buffer_ : paceBuffer_;
        long n = socket_.receiveFrom(buffer, kReceiveBufferSize, from, fromLength);
        if (n == -2)
            return;
        if (n <= 0) {
            log(LOG_ERROR, "Не удалось прочитать UDP пакет (код ошибки:" + code());
            if (n < 0)
                return;
            continue;
        }
        if (!UdpSocket::sameSender(from, board_, fromLength))
            continue;
        // A 16-bit count, as the validation takes it.
        size_t size = uint16_t(n);
        if (now && backlog_.empty())
            dispatch(buffer, size);
        else
            backlog_.emplace_back(buffer, buffer + size);
        if (now && finished_)
            return;
    }
}

// Absolute schedule: oversleeping one pause shortens the next, so the pacing floor holds. After
// a stall (a slow log call, a busy machine) at most one unit goes out without its pause: the
// 1 ms pauses are what keeps the boot monitor's receive buffer from overflowing.
bool CFlashSM::Job::pace()
{
    long long now = monotonicNs();
    paceNs_ = std::max(paceNs_ + kPaceNs, now);
    while ((now = monotonicNs()) < paceNs_) {
        UdpSocket::Wait woke = socket_.wait(paceNs_ - now);
        if (woke == UdpSocket::Wait::Woken)
            return false;
        if (woke == UdpSocket::Wait::Readable)
            receiveWaiting(false);
    }
    return !terminated.load(std::memory_order_relaxed);
}

void CFlashSM::Job::execute()
{
    std::string header = modeHeader(settings_.mode, settings_.filePath);
    if (header.empty()) {
        log(LOG_ERROR, "Неизвестный режим " + std::to_string(settings_.mode));
        finished_ = true;
    } else {
        log(LOG_INFO, header);
    }
    // An empty or malformed text would send to 0.0.0.0 (this machine) or to a broadcast.
    if (!finished_ && boardAddressOf(settings_.boardAddress).empty()) {
        log(LOG_ERROR, "Неверный IP-адрес платы '" + settings_.boardAddress + "'");
        finished_ = true;
    }
    if (openSocket() && !finished_) {
        buildBoardChecksumTable();
        if (!engine_.start(settings_.filePath, settings_.mode))
            finished_ = true;
        while (!terminated.load(std::memory_order_relaxed) && !finished_) {
            while (!backlog_.empty() && !finished_) {
                std::vector<uint8_t> datagram = std::move(backlog_.front());
                backlog_.pop_front();
                dispatch(datagram.data(), datagram.size());
            }
            if (finished_)
                break;
            long long wait = kIdleWaitNs;
            if (deadlineArmed_)
                wait = std::max(0LL, std::min(wait, deadlineNs_ - monotonicNs()));
            if (socket_.wait(wait) == UdpSocket::Wait::Readable)
                receiveWaiting(true);
            if (!finished_ && deadlineArmed_ && monotonicNs() > deadlineNs_) {
                deadlineArmed_ = false;
                engine_.onDeadline();
            }
        }
        if (terminated.load() && !finished_)
            engine_.abort();
    }
    lastProcessorType = engine_.processorType();
    imagesDiffer = engine_.imagesDiffer();
    closeSocket();
    log(LOG_INFO, "=== Операция завершена");
    mainThread_.call([&] { owner_.endOfJob(); });
}

CFlashSM::CFlashSM(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread)
    : job_(std::make_unique<Job>(std::move(settings), owner, mainThread)), mainThread_(mainThread)
{
}

CFlashSM::~CFlashSM()
{
    if (thread_.joinable()) {
        terminate();
        waitFor();
    }
}

bool CFlashSM::resume()
{
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread([this] {
            job_->execute();
            job_->ended = true;
            mainThread_.notify();
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void CFlashSM::terminate()
{
    job_->terminated = true;
    job_->wake();
}
bool CFlashSM::terminated() const
{
    return job_->terminated;
}
bool CFlashSM::finished() const
{
    return !thread_.joinable() || job_->ended;
}

FlashProgress CFlashSM::progress() const
{
    std::lock_guard lock(job_->progressMutex_);
    FlashProgress p = job_->snapshot_;
    if (p.waitTotalMs != 0) {
        long long left = std::max(0LL, job_->waitEndNs_ - monotonicNs());
        p.waitLeftMs = uint32_t(std::min<long long>(left / kNsPerMs, p.waitTotalMs));
    }
    return p;
}

bool CFlashSM::imagesDiffer() const
{
    return job_->imagesDiffer;
}

void CFlashSM::waitFor()
{
    if (!thread_.joinable())
        return;
    mainThread_.serveUntil([this] { return job_->ended.load(); });
    thread_.join();
}

}  // namespace boardrecovery
