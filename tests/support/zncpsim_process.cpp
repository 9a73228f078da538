/*
 * Manages one zncpsim child. start stops any earlier child, makes a fresh log file for its stdout
 * and stderr, and connects its stdin to a pipe kept by the parent. It then polls the log for the
 * listening line to learn the bound port. command writes a line to that pipe and polls the log for
 * its echo. stop closes the pipe, sends SIGTERM and reaps the child. The log file lasts until the
 * next start or the destructor, so log() still works after stop.
 */
#include "tests/support/zncpsim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kCommandPollInterval = std::chrono::milliseconds(5);
constexpr const char *kListeningLine = "zncpsim listening on ";

std::string simulatorPath()
{
    const char *dir = std::getenv("QV_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/zncpsim";
}

}  // namespace

ZncpSimProcess::ZncpSimProcess(const std::vector<std::string> &arguments, uint16_t port)
{
    // The result of start is dropped; callers check running() and port().
    std::vector<std::string> args = {"--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    start(args);
}

bool ZncpSimProcess::start(const std::vector<std::string> &arguments, const std::vector<std::string> &prefix)
{
    // An earlier child is stopped and its log removed before a new one is made.
    stop();
    if (!logPath_.empty())
        ::unlink(logPath_.c_str());
    // mkstemp fills in the X characters in place, so path then holds the file's unique name.
    char path[] = "/tmp/zncpsim-log-XXXXXX";
    const int logFd = ::mkstemp(path);
    if (logFd < 0)
        return false;
    logPath_ = path;
    int input[2];
    // Both pipe ends are close-on-exec; the dup2 done for the child makes a stdin copy without
    // that flag, so only the read end reaches the simulator.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        ::close(logFd);
        return false;
    }

    // The prefix comes first, so argv[0] is its first word; posix_spawnp looks that word up in
    // PATH, for example ip for "ip netns exec NAME".
    std::vector<std::string> args = prefix;
    args.push_back(simulatorPath());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into args, which must stay alive until the spawn call returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
    ::close(input[0]);
    // On failure pid_ stays -1 and the write end is closed, so running() is false.
    if (rc != 0) {
        ::close(input[1]);
        return false;
    }
    pid_ = pid;
    input_ = input[1];

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = log();
        const size_t at = text.find(kListeningLine);
        const size_t lineEnd = at == std::string::npos ? at : text.find('\n', at);
        const size_t colon = lineEnd == std::string::npos ? lineEnd : text.rfind(':', lineEnd);
        // colon > at rejects a colon found earlier in the text than the listening line.
        if (colon != std::string::npos && colon > at) {
            port_ = uint16_t(std::atoi(text.c_str() + colon + 1));
            return true;
        }
        int status;
        // A child that exited before listening is reaped here, and start reports false.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // On timeout the child is still running with pid_ set; stop or the destructor ends it.
    return false;
}

void ZncpSimProcess::command(const std::string &line)
{
    const std::string text = line + "\n";
    // Nothing happens with no pipe or on a short write.
    if (input_ < 0 || ::write(input_, text.data(), text.size()) != ssize_t(text.size()))
        return;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Waits up to 10 s for the echo anywhere in the log; if the same line was sent before, its
    // earlier echo ends the wait at once.
    while (log().find("command: " + line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kCommandPollInterval);
}

ZncpSimProcess::~ZncpSimProcess()
{
    stop();
    if (!logPath_.empty())
        ::unlink(logPath_.c_str());
}

void ZncpSimProcess::toggleSilent()
{
    if (pid_ > 0)
        ::kill(pid_, SIGUSR1);
}

void ZncpSimProcess::stop()
{
    // Closing stdin first lets the child see end of input before SIGTERM; waitpid then blocks
    // until it is reaped.
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ZncpSimProcess::log() const
{
    // Re-reads the whole file on each call; the result is empty when there is no path or the file
    // cannot be read.
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace testsupport
