#pragma once
// Runs zncpsim (from QV_BIN_DIR) as a child whose output goes to a log file, and learns the
// port it bound from its first line. Stopped with SIGTERM when the object goes away.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zncp_test {

class SimulatorProcess {
public:
    // prefix: words before the simulator (for example "ip netns exec NAME"). With --stdin
    // among the arguments, command() writes to the simulator's standard input.
    bool start(const std::vector<std::string> &arguments, const std::vector<std::string> &prefix = {})
    {
        int input[2] = {-1, -1};
        if (pipe2(input, O_CLOEXEC) != 0)
            return false;
        static int counter = 0;
        logPath_ = "/tmp/zncpsim-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".log";
        const char *bin = std::getenv("QV_BIN_DIR");
        std::vector<std::string> words = prefix;
        words.push_back(std::string(bin ? bin : ".") + "/zncpsim");
        words.insert(words.end(), arguments.begin(), arguments.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            std::vector<char *> argv;
            for (std::string &word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            if (!freopen(logPath_.c_str(), "w", stdout))
                _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        input_ = input[1];
        // Generous: the machine may be loaded.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            const std::string first = firstLine();
            const size_t colon = first.rfind(':');
            if (first.rfind("zncpsim listening on ", 0) == 0 && colon != std::string::npos) {
                port = uint16_t(std::stoi(first.substr(colon + 1)));
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string log() const
    {
        std::ifstream file(logPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void command(const std::string &line)
    {
        const std::string text = line + "\n";
        if (write(input_, text.data(), text.size()) != ssize_t(text.size()))
            return;
        // Applied once the simulator has logged it.
        for (int i = 0; i < 1000 && log().find("command: " + line) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void stop()
    {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~SimulatorProcess()
    {
        stop();
        if (!logPath_.empty())
            unlink(logPath_.c_str());
    }

    uint16_t port = 0;

private:
    std::string firstLine() const
    {
        std::ifstream file(logPath_);
        std::string line;
        return std::getline(file, line) && !file.eof() ? line : std::string();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::string logPath_;
};

}  // namespace zncp_test
