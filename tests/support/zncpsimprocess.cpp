/*
 * Starts zncpsim in the constructor with the log file as stdout and stderr and /dev/null as stdin.
 * It then polls the log for the listening line to learn the port. Each failure just returns: with
 * no child, running() is false, and after a timeout the child may still run while port() stays 0.
 * stop and the destructor end and reap it, and the destructor also removes the log.
 */
#include "tests/support/zncpsimprocess.h"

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
// The address is part of the match, so the port digits start right after it.
constexpr const char *kListeningLine = "listening on 127.0.0.1:";

std::string simulatorPath()
{
    const char *dir = std::getenv("QV_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/zncpsim";
}

}  // namespace

ZncpSimProcess::ZncpSimProcess(const std::vector<std::string> &arguments, uint16_t port)
{
    char path[] = "/tmp/zncpsim-log-XXXXXX";
    const int logFd = ::mkstemp(path);
    // Without a log file no child is started and logPath_ stays empty.
    if (logFd < 0)
        return;
    logPath_ = path;

    std::vector<std::string> args = {simulatorPath(), "--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    // stdin reads from /dev/null, so the simulator sees end of input at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path, as simulatorPath always gives.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
    if (rc != 0)
        return;
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = log();
        const size_t at = text.find(kListeningLine);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = uint16_t(std::atoi(text.c_str() + at + std::char_traits<char>::length(kListeningLine)));
            return;
        }
        int status;
        // A child that exited before listening is reaped and marked as not running.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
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
    // Does nothing once the child is gone or was never started; the log file stays until the
    // destructor.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ZncpSimProcess::log() const
{
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace testsupport
