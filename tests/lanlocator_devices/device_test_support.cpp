#include "tests/lanlocator_devices/device_test_support.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/resources/resource_context.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace devicetest {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kSimulatorStart = std::chrono::seconds(20);
constexpr const char *kListening = "listening on ";

std::atomic<int> sDirectoryNumber{0};

}  // namespace

TempDir::TempDir()
{
    m_path = std::filesystem::temp_directory_path() /
             ("lanlocator_devices_" + std::to_string(::getpid()) + "_" + std::to_string(sDirectoryNumber++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string binDirectory()
{
    const char *dir = std::getenv("QV_BIN_DIR");
    return dir ? dir : ".";
}

bool loadEnglishBundle()
{
    auto module = resources::CResourceModule::load(binDirectory() + "/locales/lanlocator-en.so");
    resources::setCurrentModule(module);
    return module != nullptr;
}

void logIn(const std::string &user, const std::string &password)
{
    // The store reads its file on first use; these tests keep theirs in memory only.
    credentials::setCredentialFilePath("/nonexistent/lanlocator.conf");
    credentials::credentialStore().setCredentials(user, password);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
{
    char path[] = "/tmp/lanlocator-child-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return;
    m_outputPath = path;
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc == 0)
        m_pid = pid;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        if (wait(std::chrono::seconds(10)) == -1 && m_pid > 0)
            ::kill(m_pid, SIGKILL);
    }
    if (!m_outputPath.empty())
        ::unlink(m_outputPath.c_str());
}

std::string ChildProcess::output() const
{
    return readFile(m_outputPath);
}

void ChildProcess::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The value of "key": a string (escapes kept) or a number; empty when missing.
std::string field(const std::string &line, const std::string &key)
{
    const std::string marker = "\"" + key + "\":";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    if (line[at] != '"')
        return line.substr(at, line.find_first_of(",}", at) - at);
    std::string value;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return value;
}

}  // namespace

std::vector<ConsoleLine> parseLines(const std::string &output)
{
    std::vector<ConsoleLine> lines;
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("{\"device\":", 0) != 0)
            continue;
        const std::string state = field(text, "state");
        lines.push_back({field(text, "device"), field(text, "event"), state.empty() ? -1 : std::stoi(state),
                         field(text, "text")});
    }
    return lines;
}

std::map<std::string, std::vector<int>> statesByDevice(const std::vector<ConsoleLine> &lines)
{
    std::map<std::string, std::vector<int>> states;
    for (const ConsoleLine &l : lines)
        if (l.event == "state")
            states[l.device].push_back(l.state);
    return states;
}

Simulator::Simulator(std::vector<std::string> arguments, const std::string &listen,
                     const std::vector<std::string> &prefix)
{
    std::vector<std::string> argv = prefix;
    argv.push_back(binDirectory() + "/zncpsim");
    argv.push_back("--listen");
    argv.push_back(listen);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_process = std::make_unique<ChildProcess>(argv);
    waitUntil(
        [&] {
            const std::string text = m_process->output();
            const size_t at = text.find(kListening);
            if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                return false;
            const size_t colon = text.find(':', at + std::char_traits<char>::length(kListening));
            m_port = uint16_t(std::atoi(text.c_str() + colon + 1));
            return true;
        },
        kSimulatorStart);
}

}  // namespace devicetest
