#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace boardrecovery::test {

// QV_BIN_DIR, else the directory of this program: tests, benches, boardsim and boardrecovery
// are all built into the same bin directory.
inline std::string binDir()
{
    if (const char *dir = std::getenv("QV_BIN_DIR"))
        return dir;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

inline std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program run with stdout and stderr going to files; killed (by its own pid) when destroyed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::string &outPath) : out_(outPath)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int sig)
    {
        if (pid_ > 0 && !exited_)
            kill(pid_, sig);
    }
    // Exit code, or -1 when it did not end within the bound.
    int wait(std::chrono::seconds bound = std::chrono::seconds(240))
    {
        auto until = std::chrono::steady_clock::now() + bound;
        while (!exited_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exited_ ? code_ : -1;
    }
    std::string output() const { return readText(out_); }
    std::string errors() const { return readText(out_ + ".err"); }
    // Waits until the output contains text; false when it did not within the bound.
    bool waitForOutput(const std::string &text, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

// The log texts of a console run: each line without its 24-character time stamp.
inline std::vector<std::string> logTexts(const std::string &output)
{
    std::vector<std::string> texts;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.size() >= 24 ? line.substr(24) : line);
    return texts;
}

inline std::vector<std::string> withoutProgress(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (const auto &t : texts)
        if (t.rfind("--> Отослано ", 0) != 0 && t.rfind("Получено ", 0) != 0)
            out.push_back(t);
    return out;
}

}  // namespace boardrecovery::test
