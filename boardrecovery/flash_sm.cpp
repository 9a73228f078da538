#include "boardrecovery/flash_sm.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "boardrecovery/board_checksum.h"
#include "boardrecovery/board_packet.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_host.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/udp_socket.h"

namespace boardrecovery {
namespace {

constexpr int kSocketBufferBytes = 0x100000;
// The loop sleeps on the socket until a datagram, the deadline or an abort request (which
// wakes it), so it neither spins nor wakes up for nothing; this bounds a wait without deadline.
constexpr long long kIdleWaitNs = 1'000'000'000;
constexpr long long kPaceNs = 1'000'000;
// A pacing schedule that has fallen this far behind (a new pass of blocks) restarts from now;
// shorter stalls of a busy machine are caught up, so the pacing floor holds.
constexpr long long kPaceSlackNs = 100'000'000;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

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
    mutable std::mutex progressMutex_;
    FlashProgress snapshot_;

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
        deadlineNs_ = monotonicNs() + (long long)ms * 1'000'000;
    }
    void clearDeadline() override { deadlineArmed_ = false; }
    void finish() override { finished_ = true; }
    bool pace() override;
    void progress(const FlashProgress &reported) override
    {
        FlashProgress p = reported;
        {
            std::lock_guard lock(progressMutex_);
            // Within one transfer the figure only grows: acknowledgements of blocks already shown
            // as sent must not move the bar back.
            bool sameTransfer = snapshot_.active && p.active && p.kind == snapshot_.kind &&
                                p.part == snapshot_.part && p.totalBlocks == snapshot_.totalBlocks &&
                                p.doneBlocks != 0;
            if (sameTransfer && p.doneBlocks < snapshot_.doneBlocks)
                p.doneBlocks = snapshot_.doneBlocks;
            snapshot_ = p;
        }
        bool changed = p.doneBlocks != shown_.doneBlocks || p.totalBlocks != shown_.totalBlocks ||
                       p.active != shown_.active || p.part != shown_.part || p.kind != shown_.kind;
        if (!changed)
            return;
        auto now = std::chrono::steady_clock::now();
        bool edge = p.doneBlocks == p.totalBlocks || p.doneBlocks == 0 || !p.active;
        if (!edge && now - lastProgress_ < kProgressInterval)
            return;
        lastProgress_ = now;
        shown_ = p;
        mainThread_.call([&] { owner_.showProgress(p); });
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
    long long paceNs_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
    FlashProgress shown_;  // last figure handed to the owner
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
    board_ = UdpSocket::address(settings_.boardAddress, settings_.boardPort);
    if (!socket_.bind(local_)) {
        log(LOG_ERROR, "Не удалось связать свой IP адрес с сокетом (код ошибки:" + code());
        socket_.close();
        return false;
    }
    if (!socket_.setReceiveBuffer(kSocketBufferBytes)) {
        log(LOG_ERROR, "Не удалось настроить приемный буфер сокета (код ошибки:" + code());
        socket_.close();
        return false;
    }
    if (!socket_.setSendBuffer(kSocketBufferBytes)) {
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

bool CFlashSM::Job::pace()
{
    long long now = monotonicNs();
    if (now - paceNs_ > kPaceSlackNs)
        paceNs_ = now;
    paceNs_ += kPaceNs;
    // Absolute schedule: oversleeping one pause shortens the next, so the pacing floor holds.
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

void CFlashSM::resume()
{
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        job_->execute();
        job_->ended = true;
        mainThread_.notify();
    });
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
    return job_->snapshot_;
}

void CFlashSM::waitFor()
{
    if (!thread_.joinable())
        return;
    mainThread_.serveUntil([this] { return job_->ended.load(); });
    thread_.join();
}

}  // namespace boardrecovery
