#include "boardrecovery/board_session.h"

#include <algorithm>
#include <system_error>

#include "board_protocol/board_packet.h"
#include "board_protocol/board_result_text.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
namespace {

// Without a deadline the loop still looks at the abort request this often.
constexpr long long kIdleWaitNs = 1'000'000'000;
constexpr long long kPaceNs = 1'000'000;
constexpr long long kNsPerMs = 1'000'000;
const std::string kNotVerified = "Проверка не выполнена: плата не прислала записанное для сравнения";

}  // namespace

BoardSession::BoardSession(int index, const sockaddr_in &board, const BoardSessionContext &context,
                           FlashBoard known)
    : index_(index), board_(board), context_(context), engine_(*this, std::move(known))
{
}

BoardSession::~BoardSession()
{
    if (thread_.joinable())
        thread_.join();
}

bool BoardSession::run(const std::string &path, FlashMode mode, bool verify)
{
    // The standard library's thread, as the job's (flash_sm.cpp).
    try {
        thread_ = std::thread([this, path, mode, verify] {
            execute(path, mode, verify);
            engineEnded_ = true;
            context_.engineEnded();
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void BoardSession::join()
{
    if (thread_.joinable())
        thread_.join();
}

void BoardSession::execute(const std::string &path, FlashMode mode, bool verify)
{
    if (!engine_.start(path, mode))
        finished_ = true;
    serve();
    if (verify)
        this->verify(path, mode);
}

void BoardSession::verify(const std::string &path, FlashMode mode)
{
    if (!endedAsAsked())
        return;  // nothing was written that could be checked; the failure says why
    verifyAsked_ = true;
    // Late copies of the operation's replies (its disconnect above all) must not end the check.
    (void)inbox_.takeAll();
    // A write is compared by the board, a restore read back and compared here.
    const FlashOperation &written = operationOf(mode);
    const bool boardCompares = written.readBack == MODE_COMPARE;
    log(LOG_INFO, boardCompares ? "--- Проверка записанного: сравнение образа в плате с файлом '" + path + "'"
                                : std::string("--- Проверка записанного: чтение флеш ") +
                                      (written.target == FlashTarget::Am29 ? "AM29" : "NAND") + " из платы");
    finished_ = !engine_.startVerify(path, mode);
    serve();
    if (aborted_ || !engine_.timeoutText().empty())
        return;
    switch (engine_.verdict()) {
    case FlashEngine::Verdict::Same:
        if (boardCompares)
            log(LOG_INFO, "Проверка: образ в плате совпадает с файлом '" + path + "'");
        break;
    case FlashEngine::Verdict::Differs:
        if (boardCompares)
            log(LOG_WARNING, "Проверка: образ в плате отличается от файла '" + path +
                                 "' (плата не сообщает, какой блок отличается)");
        break;
    case FlashEngine::Verdict::Unknown:
        log(LOG_ERROR, kNotVerified);
        break;
    }
}

// The job's own verdict on the operation, as the outcome states it.
bool BoardSession::endedAsAsked() const
{
    return outcome(0).result == BoardOutcome::Done;
}

void BoardSession::serve()
{
    while (!terminated() && !finished_) {
        for (const std::vector<uint8_t> &datagram : inbox_.takeAll()) {
            if (finished_)
                break;
            dispatch(datagram);
        }
        if (finished_)
            break;
        long long until = deadlineArmed_ ? deadlineNs_ : monotonicNs() + kIdleWaitNs;
        inbox_.waitUntil(until, true);
        if (deadlineArmed_ && monotonicNs() > deadlineNs_) {
            deadlineArmed_ = false;
            engine_.onDeadline();
        }
    }
    if (terminated() && !finished_) {
        aborted_ = true;
        engine_.abort();
    }
}

void BoardSession::dispatch(const std::vector<uint8_t> &datagram)
{
    if (datagram.empty()) {
        log(LOG_ERROR, "Не удалось прочитать UDP пакет (код ошибки:0)");
        return;
    }
    // A 16-bit count, as the validation takes it.
    size_t size = uint16_t(datagram.size());
    if (auto problem = validatePacket(datagram.data(), size)) {
        log(LOG_ERROR, *problem);
        return;
    }
    engine_.onReply(datagram.data(), size);
}

void BoardSession::log(LogLevel level, const std::string &text)
{
    if (level == LOG_ERROR) {
        std::lock_guard lock(mutex_);
        if (firstError_.empty())
            firstError_ = text;
    }
    context_.mainThread.call([&] { context_.owner.addLogLine(index_, level, text); });
}

void BoardSession::send(const uint8_t *bytes, size_t count)
{
    if (context_.socket.sendTo(bytes, count, board_) != long(count))
        log(LOG_ERROR,
            "Не удалось отослать UDP пакет (код ошибки:" + std::to_string(UdpSocket::lastError()) + ")");
}

void BoardSession::setDeadline(uint32_t ms)
{
    if (ms == 0) {
        deadlineArmed_ = false;
        engine_.onDeadline();
        return;
    }
    deadlineArmed_ = true;
    deadlineNs_ = monotonicNs() + (long long)ms * kNsPerMs;
}

void BoardSession::clearDeadline()
{
    deadlineArmed_ = false;
    std::lock_guard lock(mutex_);
    snapshot_.waitTotalMs = 0;
}

void BoardSession::phaseWait(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    snapshot_.waitTotalMs = ms;
    waitEndNs_ = monotonicNs() + (long long)ms * kNsPerMs;
}

// Absolute schedule: oversleeping one pause shortens the next, so the pacing floor holds. After
// a stall (a slow log call, a busy machine) at most one unit goes out without its pause: the
// 1 ms pauses are what keeps the boot monitor's receive buffer from overflowing. Replies that
// come meanwhile wait in the inbox; the pause only ends early for an abort.
bool BoardSession::pace()
{
    paceNs_ = std::max(paceNs_ + kPaceNs, monotonicNs());
    if (inbox_.waitUntil(paceNs_, false) == BoardInbox::Wait::Woken)
        return false;
    return !terminated();
}

// Only the snapshot changes here: the owner polls it, so a slow window never holds up the
// blocks that are being sent.
void BoardSession::progress(const FlashProgress &reported)
{
    FlashProgress p = reported;
    std::lock_guard lock(mutex_);
    // Within one transfer the figure only grows: acknowledgements of blocks already shown as
    // sent must not move the bar back.
    bool sameTransfer = snapshot_.active && p.active && p.kind == snapshot_.kind &&
                        p.part == snapshot_.part && p.totalBlocks == snapshot_.totalBlocks &&
                        p.doneBlocks != 0;
    if (sameTransfer && p.doneBlocks < snapshot_.doneBlocks)
        p.doneBlocks = snapshot_.doneBlocks;
    p.waitTotalMs = snapshot_.waitTotalMs;
    snapshot_ = p;
}

FlashProgress BoardSession::progressSnapshot() const
{
    std::lock_guard lock(mutex_);
    FlashProgress p = snapshot_;
    if (p.waitTotalMs != 0) {
        long long left = std::max(0LL, waitEndNs_ - monotonicNs());
        p.waitLeftMs = uint32_t(std::min<long long>(left / kNsPerMs, p.waitTotalMs));
    }
    return p;
}

std::tm BoardSession::localTime()
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

BoardOutcome BoardSession::outcome(uint32_t elapsedMs) const
{
    OperationEnd end;
    end.goalReached = engine_.goalReached();
    end.imagesDiffer = engine_.imagesDiffer();
    end.failure = engine_.failureText();
    end.timeout = engine_.timeoutText();
    {
        std::lock_guard lock(mutex_);
        end.aborted = aborted_;
        end.firstError = firstError_;
    }
    BoardOutcome o = verdictOf(end);
    o.elapsedMs = elapsedMs;
    o.processorType = engine_.processorType();
    // A read-back names where the board differs, and a check that never got its answer is no
    // verification: the operation's own verdict cannot stand for it.
    if (verifyAsked_ && o.result == BoardOutcome::Different && engine_.firstDifference() >= 0) {
        o.text = "первый отличающийся блок по смещению 0x" + hex8(uint32_t(engine_.firstDifference()));
    } else if (verifyAsked_ && o.result == BoardOutcome::Done &&
               engine_.verdict() != FlashEngine::Verdict::Same) {
        o.result = BoardOutcome::Failed;
        o.text = kNotVerified;
    }
    return o;
}

}  // namespace boardrecovery
