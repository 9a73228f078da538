#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devicetest {

// A scratch directory of the test's own, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string binDirectory();
// Makes the English bundle current; false when it is not built.
bool loadEnglishBundle();
// Logs in as the locator's front ends do, so configuration files can be sealed and written.
void logIn(const std::string &user = "admin", const std::string &password = "secret");

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// The configuration backups ("lanlocator.conf.bak-...") in a directory, sorted.
std::vector<std::filesystem::path> backupsIn(const std::filesystem::path &directory);
// The files of a working directory, its edit lock file (made by any writer) aside.
size_t filesBesideTheLock(const std::filesystem::path &directory);

// While it lives, no file of this process may grow beyond `bytes`: writes fail with EFBIG
// (SIGXFSZ ignored), as on a full disk but without root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t soft_ = 0;
    void (*handler_)(int) = nullptr;
};

// One JSON line of the console front end, as far as the tests read it.
struct ConsoleLine {
    std::string device;
    std::string event;
    int state = -1;
    std::string text;
};
std::vector<ConsoleLine> parseLines(const std::string &output);
// Every state each device reported, in order.
std::map<std::string, std::vector<int>> statesByDevice(const std::vector<ConsoleLine> &lines);

// Whether the tests run as root, to whom permissions do not apply: children that must meet
// them run as nobody.
bool runningAsRoot();
// Hands `path` and everything below it to the user an unprivileged child runs as.
void handToUnprivileged(const std::filesystem::path &path);

// A tmpfs of `bytes` mounted on `path` for the object's life (root only; mounted() tells).
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path &path, size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }
    // Takes every free byte with a filler file.
    void fill() const;

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// How a child runs besides its arguments.
struct ChildOptions {
    std::vector<std::string> environment;  // added to the test's own
    std::string directory;                 // its current directory; empty: the test's
    bool unprivileged = false;             // as nobody when the tests run as root
    std::string input;                     // file read as standard input; empty: /dev/null
};

// A child process with its output in a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {});
    ChildProcess(const std::vector<std::string> &argv, const ChildOptions &options);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string output() const;
    // The file the output goes to, for a reader that follows it as it grows.
    const std::string &outputPath() const { return outputPath_; }
    void signal(int number) const;
    // Exit code, or -1 when it had to be killed after the timeout.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::string outputPath_;
};

// zncpsim on 127.0.0.1 with a free port.
class Simulator {
public:
    explicit Simulator(std::vector<std::string> arguments, const std::string &listen = "127.0.0.1:0",
                       const std::vector<std::string> &prefix = {});
    uint16_t port() const { return port_; }
    ChildProcess &process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    uint16_t port_ = 0;
};

}  // namespace devicetest
