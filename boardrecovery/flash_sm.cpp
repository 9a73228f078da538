/*
 * Runs one flash job for several boards over a single shared UDP socket on its own thread. Job
 * builds a BoardSession per given address; execute logs each header, rejects bad or repeated
 * addresses, opens and sizes the socket, registers every runnable board with the router and starts
 * its session. Its loop waits on the socket, routes arriving datagrams to session inboxes and,
 * when a session's engine has ended, joins it and writes that board's closing lines; once every
 * board, started or not, is closed it tells the owner the job ended. CFlashSM wraps Job in a
 * std::thread, and outcomes cross threads under a mutex.
 */
#include "boardrecovery/flash_sm.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>

#include "board_protocol/board_checksum.h"
#include "boardrecovery/board_router.h"
#include "boardrecovery/board_session.h"
#include "boardrecovery/command_line.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/udp_socket.h"

namespace boardrecovery {
namespace {

// The send buffer is set to 1 MiB after the receive buffer has been sized.
constexpr int kSendBufferBytes = 0x100000;
// The job's thread sleeps on the socket until a datagram or a board's end wakes it; this
// bounds a wait all the same.
constexpr long long kIdleWaitNs = 1'000'000'000;
// Converts elapsed monotonic nanoseconds to the milliseconds each board's outcome carries.
constexpr long long kNsPerMs = 1'000'000;

// Closes the parenthesis each error line opens with "(код ошибки:"; it must run right after the
// failing call so lastError still belongs to it.
std::string code()
{
    return std::to_string(UdpSocket::lastError()) + ")";
}

std::string socketLayerLine(const char *what)
{
    return "WinSocks " + std::to_string(UdpSocket::kLayerMajor) + "." +
           std::to_string(UdpSocket::kLayerMinor) + " удачно " + what;
}

}  // namespace

class CFlashSM::Job {
public:
    Job(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread);

    void execute();
    void terminate();
    // at() throws std::out_of_range for a board number outside the sessions instead of reading
    // past them.
    FlashProgress progress(int board) const { return sessions_.at(size_t(board))->progressSnapshot(); }
    BoardOutcome outcome(int board) const
    {
        // closeBoard writes outcomes_ on the job thread while the owner reads them from its own,
        // hence the lock.
        std::lock_guard lock(outcomesMutex_);
        return outcomes_.at(size_t(board));
    }
    int boardCount() const { return int(sessions_.size()); }

    // Set by terminate from another thread and seen by the sessions through the context; ended is
    // set only after execute has returned.
    std::atomic<bool> terminated{false};
    std::atomic<bool> ended{false};

private:
    bool checkBoards(std::vector<bool> &runs);
    bool openSocket();
    void closeBoard(int board);
    void logToAll(LogLevel level, const std::string &text);

    FlashJobSettings settings_;
    FlashJobOwner &owner_;
    MainThreadQueue &mainThread_;
    UdpSocket socket_;
    BoardRouter router_{socket_};
    BoardSessionContext context_;
    std::vector<std::unique_ptr<BoardSession>> sessions_;
    bool layerStarted_ = false;
    bool socketOpen_ = false;
    int openBoards_ = 0;  // boards whose closing lines are still to come
    long long startNs_ = 0;
    mutable std::mutex outcomesMutex_;
    std::vector<BoardOutcome> outcomes_;
};

// context_ is declared after socket_, owner_, mainThread_ and terminated, so the references it
// takes are to built members; its callback lets a session break the job thread's socket wait.
CFlashSM::Job::Job(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread)
    : settings_(std::move(settings)), owner_(owner),
      mainThread_(mainThread), context_{socket_, owner_, mainThread_, terminated, [this] { socket_.wake(); }},
      outcomes_(settings_.boards.size())
{
    // Only with several boards does each dump name carry "_<address>", so boards dumping at once
    // into one directory get distinct files.
    const bool several = settings_.boards.size() > 1;
    for (size_t b = 0; b < settings_.boards.size(); ++b) {
        std::string address = boardAddressOf(settings_.boards[b]);
        FlashBoard known;
        if (auto remembered = settings_.processorTypes.find(address);
            remembered != settings_.processorTypes.end())
            known.processorType = remembered->second;
        if (several)
            known.dumpNameSuffix = "_" + address;
        known.dumpsSharingDirectory = int(settings_.boards.size());
        known.restoreIncomplete = settings_.restoreIncomplete;
        // A session is made for every given text, even one checkBoards will reject, so each still
        // gets a log and closing lines.
        sessions_.push_back(std::make_unique<BoardSession>(
            int(b), UdpSocket::address(address, settings_.boardPort), context_, std::move(known)));
    }
}

void CFlashSM::Job::logToAll(LogLevel level, const std::string &text)
{
    for (auto &session : sessions_)
        session->log(level, text);
}

// The header of every board's log, and which boards can be served: an empty or malformed text
// would send to 0.0.0.0 (this machine) or to a broadcast, and a board named twice could not
// be told apart from itself.
bool CFlashSM::Job::checkBoards(std::vector<bool> &runs)
{
    // findOperation rather than operationOf: an unknown mode leaves the header empty, every board
    // logs the unknown-mode error, and none runs.
    const FlashOperation *operation = findOperation(settings_.mode);
    std::string header = operation ? operation->headerFor(settings_.filePath) : std::string();
    for (size_t b = 0; b < sessions_.size(); ++b) {
        BoardSession &session = *sessions_[b];
        if (header.empty()) {
            session.log(LOG_ERROR, "Неизвестный режим " + std::to_string(modeIndex(settings_.mode)));
            continue;
        }
        session.log(LOG_INFO, header);
        std::string address = boardAddressOf(settings_.boards[b]);
        bool twice = false;
        // Compared only against earlier boards that will run, so a rejected earlier entry does not
        // make a later one a duplicate.
        for (size_t earlier = 0; earlier < b; ++earlier)
            twice = twice || (runs[earlier] && UdpSocket::sameSender(sessions_[earlier]->board(),
                                                                     session.board(), sizeof(sockaddr_in)));
        if (address.empty())
            session.log(LOG_ERROR, "Неверный IP-адрес платы '" + settings_.boards[b] + "'");
        else if (twice)
            session.log(LOG_ERROR, "Плата '" + address + "' указана дважды");
        else
            runs[b] = true;
    }
    // True whenever the mode is known, even if every board was rejected.
    return !header.empty();
}

bool CFlashSM::Job::openSocket()
{
    // The BSD layer needs no start-up; it always grants 1.1.
    layerStarted_ = true;
    if (!socket_.open()) {
        logToAll(LOG_ERROR, "Не удалось открыть сокет (код ошибки:" + code());
        return false;
    }
    sockaddr_in local = UdpSocket::address(settings_.localAddress, settings_.localPort);
    if (!socket_.bind(local)) {
        logToAll(LOG_ERROR, "Не удалось связать свой IP адрес с сокетом (код ошибки:" + code());
        socket_.close();
        return false;
    }
    // Scaled by the board count and capped at INT_MAX in 64-bit arithmetic: 262144 bytes for 4
    // boards asks 1048576; max(1, ...) keeps zero sessions from asking 0.
    int asked = int(std::min<long long>(INT_MAX, (long long)settings_.receiveBufferBytes *
                                                     (long long)std::max<size_t>(1, sessions_.size())));
    if (!socket_.setReceiveBuffer(asked)) {
        logToAll(LOG_ERROR, "Не удалось настроить приемный буфер сокета (код ошибки:" + code());
        socket_.close();
        return false;
    }
    // Without the privilege to force it, the system caps the size; a smaller buffer can drop
    // part of a burst of replies and cost retries, so the operator hears of it.
    if (int obtained = socket_.receiveBufferSize(); obtained < asked)
        logToAll(LOG_WARNING, "Размер приемного буфера сокета уменьшен системой до " +
                                  std::to_string(obtained) + " байт, запрашивалось " + std::to_string(asked) +
                                  " байт");
    if (!socket_.setSendBuffer(kSendBufferBytes)) {
        logToAll(LOG_ERROR, "Не удалось настроить передающий буфер сокета (код ошибки:" + code());
        socket_.close();
        return false;
    }
    // Logged only after every socket setting has succeeded, and socketOpen_ is set with it.
    logToAll(LOG_INFO, socketLayerLine("запущен"));
    socketOpen_ = true;
    return true;
}

// The board's closing line. The shared socket closes with the last board, and only that
// board's log says so: the others' would announce a close that has not happened.
void CFlashSM::Job::closeBoard(int board)
{
    BoardSession &session = *sessions_[size_t(board)];
    // Removed from the router first, so no further datagram reaches this board's inbox.
    router_.remove(session.board());
    // Tested before the decrement below, so exactly the board closing when one remains is last.
    const bool last = openBoards_ == 1;
    if (last && socketOpen_) {
        socketOpen_ = false;
        if (!socket_.close())
            session.log(LOG_ERROR, "Не удалось закрыть сокет (код ошибки:" + code());
    }
    if (last && layerStarted_)
        session.log(LOG_INFO, socketLayerLine("остановлен"));
    session.log(LOG_INFO, "=== Операция завершена");
    BoardOutcome outcome = session.outcome(uint32_t((monotonicNs() - startNs_) / kNsPerMs));
    session.log(verdictLevel(outcome.result), verdictLine(outcome));
    {
        std::lock_guard lock(outcomesMutex_);
        outcomes_[size_t(board)] = outcome;
    }
    --openBoards_;
    // The reference capture holds because call returns only after the owner's endOfBoard has run
    // on the main thread.
    mainThread_.call([&] { owner_.endOfBoard(board); });
}

void CFlashSM::Job::execute()
{
    // openBoards_ counts every session, so each board that never runs must also pass through
    // closeBoard or the loop would not end.
    startNs_ = monotonicNs();
    openBoards_ = int(sessions_.size());
    std::vector<bool> runs(sessions_.size(), false);
    bool modeKnown = checkBoards(runs);
    // Runs even for an unknown mode, so its failures are logged to every board and the last
    // closing board closes it.
    bool socketOpen = openSocket();
    std::vector<bool> running(sessions_.size(), false);
    if (modeKnown && socketOpen) {
        // Built once, before any session can send.
        buildBoardChecksumTable();
        for (size_t b = 0; b < sessions_.size(); ++b) {
            if (!runs[b])
                continue;
            // Registered before run, so replies to a session's first request already find its
            // inbox.
            router_.add(sessions_[b]->board(), sessions_[b]->inbox());
            running[b] = sessions_[b]->run(settings_.filePath, settings_.mode, settings_.verify);
            if (!running[b])
                sessions_[b]->log(LOG_ERROR, "Не удалось запустить поток");
        }
    }
    // Boards rejected, or not started because the mode, the socket or the thread failed, close at
    // once.
    for (size_t b = 0; b < sessions_.size(); ++b)
        if (!running[b])
            closeBoard(int(b));
    while (openBoards_ > 0) {
        // Bounded by kIdleWaitNs; on a timeout or wake only the end check below runs.
        if (socket_.wait(kIdleWaitNs) == UdpSocket::Wait::Readable) {
            // A failed read cannot be tied to one board, so it is logged to every running board
            // still routed.
            if (int error = router_.routeWaiting())
                for (size_t b = 0; b < sessions_.size(); ++b)
                    if (running[b] && router_.routes(sessions_[b]->board()))
                        sessions_[b]->log(LOG_ERROR, "Не удалось прочитать UDP пакет (код ошибки:" +
                                                         std::to_string(error) + ")");
        }
        for (size_t b = 0; b < sessions_.size(); ++b) {
            if (running[b] && sessions_[b]->engineEnded()) {
                running[b] = false;
                // Joined before closeBoard, so the session thread no longer runs when its outcome
                // is read.
                sessions_[b]->join();
                closeBoard(int(b));
            }
        }
    }
    // Reached only after every board's endOfBoard, as the owner expects.
    mainThread_.call([&] { owner_.endOfJob(); });
}

void CFlashSM::Job::terminate()
{
    // Waking each inbox lets sessions blocked on it see the flag without waiting for a datagram.
    terminated = true;
    for (auto &session : sessions_)
        session->inbox().wake();
}

CFlashSM::CFlashSM(FlashJobSettings settings, FlashJobOwner &owner, MainThreadQueue &mainThread)
    : job_(std::make_unique<Job>(std::move(settings), owner, mainThread)), mainThread_(mainThread)
{
}

CFlashSM::~CFlashSM()
{
    // A started thread is stopped and waited for, since Job's references to the owner must not
    // outlive this object.
    if (thread_.joinable()) {
        terminate();
        waitFor();
    }
}

bool CFlashSM::resume()
{
    // A second resume starts no second thread.
    if (thread_.joinable())
        return true;
    // The standard library's thread, not the runtime library's: boardrecovery links only platform.
    try {
        thread_ = std::thread([this] {
            job_->execute();
            job_->ended = true;
            // Notified after ended is set, so a waiting serveUntil re-checks its condition and
            // returns.
            mainThread_.notify();
        });
    } catch (const std::system_error &) {
        // std::thread throws std::system_error when no thread can be created.
        return false;
    }
    return true;
}

void CFlashSM::terminate()
{
    job_->terminate();
}

bool CFlashSM::terminated() const
{
    return job_->terminated;
}

bool CFlashSM::finished() const
{
    // A job never started counts as finished.
    return !thread_.joinable() || job_->ended;
}

int CFlashSM::boardCount() const
{
    return job_->boardCount();
}

FlashProgress CFlashSM::progress(int board) const
{
    return job_->progress(board);
}

BoardOutcome CFlashSM::outcome(int board) const
{
    return job_->outcome(board);
}

void CFlashSM::waitFor()
{
    if (!thread_.joinable())
        return;
    // Serves main-thread calls while waiting: the job's mainThread_.call blocks until the main
    // thread runs it, so joining at once could leave both threads waiting on each other.
    mainThread_.serveUntil([this] { return job_->ended.load(); });
    thread_.join();
}

}  // namespace boardrecovery
