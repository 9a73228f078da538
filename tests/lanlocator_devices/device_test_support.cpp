/*
 * Helpers shared by the device tests: scratch directories, whole-file I/O, polling, file size
 * limits, a temporary tmpfs and child processes whose stdout and stderr go to one temporary file.
 * ChildProcess forks and execs a program with the test's environment merged with given variables.
 * It can also run as nobody, from a copy that UnprivilegedStage places under a world-readable
 * temporary directory. wait reaps the child, and the destructor terminates it. parseLines and
 * statesByDevice pick apart the JSON lines a child prints. Simulator starts zncpsim through
 * ChildProcess and polls its output for the port it reports.
 */
#include "tests/lanlocator_devices/device_test_support.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/storage/edit_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char **environ;

namespace devicetest {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kSimulatorStart = std::chrono::seconds(20);
constexpr const char *kListening = "listening on ";
constexpr uid_t kNobody = 65534;
constexpr int kChildSetUpFailed = 127;
constexpr size_t kFillerBlock = 64 * 1024;

// Shared by all TempDir objects in the process. Together with the pid it makes each directory name
// unique, and being atomic it stays unique across threads.
std::atomic<int> sDirectoryNumber{0};

}  // namespace

TempDir::TempDir()
{
    // For example, the third TempDir in process 4242 gets lanlocator_devices_4242_2 under the
    // system temp directory.
    path_ = std::filesystem::temp_directory_path() /
            ("lanlocator_devices_" + std::to_string(::getpid()) + "_" + std::to_string(sDirectoryNumber++));
    // A leftover from an earlier process with the same pid is cleared first, so each test starts
    // empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string binDirectory()
{
    const char *dir = std::getenv("QV_BIN_DIR");
    // Without QV_BIN_DIR, binaries and bundles are looked for relative to the current directory.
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
    // These tests keep the store in memory only.
    credentials::credentialStore() = {};
    credentials::credentialStore().setCredentials(user, password);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing file leaves nothing to copy, so the result is an empty string rather than an
    // error.
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of the statement. Failures are not
    // reported.
    std::ofstream(path, std::ios::binary) << text;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is evaluated at least once, even with a zero timeout. Because the sleep comes
    // before each recheck, the last check can fall up to one poll interval after the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

namespace {

// A copy of a program, the libraries and bundles beside it and the leak suppressions, in a
// directory that nobody can reach: the build tree may sit in a directory of mode 0700, such as
// root's home, which an unprivileged child cannot enter. Made once per test process.
class UnprivilegedStage {
public:
    static UnprivilegedStage &instance()
    {
        // A function-local static, built on first use and destroyed at process exit, so all
        // children of one test process share one stage.
        static UnprivilegedStage stage;
        return stage;
    }
    ~UnprivilegedStage()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    UnprivilegedStage(const UnprivilegedStage &) = delete;
    UnprivilegedStage &operator=(const UnprivilegedStage &) = delete;

    // The staged copy of `program` and its neighbours.
    std::string program(const std::string &program)
    {
        namespace fs = std::filesystem;
        const fs::path source = fs::absolute(program);
        const fs::path staged = root_ / source.filename();
        // Staging happens only the first time a file name is seen. A later program with the same
        // file name gets the first copy.
        if (!fs::exists(staged)) {
            fs::copy_file(source, staged);
            // Shared libraries beside the program are copied too, skipping names already staged
            // for an earlier program.
            for (const auto &entry : fs::directory_iterator(source.parent_path()))
                if (entry.path().extension() == ".so" && !fs::exists(root_ / entry.path().filename()))
                    fs::copy_file(entry.path(), root_ / entry.path().filename());
            if (fs::is_directory(source.parent_path() / "locales") && !fs::exists(root_ / "locales"))
                fs::copy(source.parent_path() / "locales", root_ / "locales", fs::copy_options::recursive);
        }
        return staged.string();
    }
    // LSAN_OPTIONS with its suppressions file staged too.
    std::string leakOptions()
    {
        const char *options = std::getenv("LSAN_OPTIONS");
        std::string value = options ? options : "";
        // The option itself, not print_suppressions.
        static const std::regex suppressions("(^|:)suppressions=([^:]*)");
        std::smatch match;
        // For example, detect_leaks=1:suppressions=/a/b.supp becomes
        // detect_leaks=1:suppressions=<root>/lsan.supp. $1 keeps the colon or start of string that
        // preceded the option.
        if (std::regex_search(value, match, suppressions)) {
            const std::filesystem::path staged = root_ / "lsan.supp";
            std::error_code ignored;
            // Copy errors are ignored, and the option is rewritten to the staged path either way.
            std::filesystem::copy_file(match[2].str(), staged, std::filesystem::copy_options::skip_existing,
                                       ignored);
            value = std::regex_replace(value, suppressions, "$1suppressions=" + staged.string());
        }
        // With no LSAN_OPTIONS set, this yields LSAN_OPTIONS with an empty value.
        return "LSAN_OPTIONS=" + value;
    }

private:
    UnprivilegedStage()
    {
        char pattern[] = "/tmp/qv-unprivileged-XXXXXX";
        // If mkdtemp fails, root_ stays empty.
        if (::mkdtemp(pattern) != nullptr) {
            root_ = pattern;
            ::chmod(pattern, 0755);
        }
    }

    std::filesystem::path root_;
};

}  // namespace

void handToUnprivileged(const std::filesystem::path &path)
{
    // Only root can give files to another user, so without root nothing is changed.
    if (!runningAsRoot())
        return;
    ::chown(path.c_str(), kNobody, kNobody);
    // lchown changes symlinks themselves rather than their targets, and the iterator does not
    // descend into directory symlinks.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path &path, size_t bytes) : path_(path)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // Mounting needs root. Otherwise mounted_ stays false and path remains an ordinary directory.
    mounted_ = runningAsRoot() && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallFileSystem::fill() const
{
    const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    const std::string block(kFillerBlock, 'x');
    // Writes 64 KiB blocks until one is refused or cut short, then halves the size down to 1 byte
    // (64K, 32K, ..., 2, 1), so free space smaller than a block is taken too.
    for (size_t size = kFillerBlock; size > 0; size /= 2)
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    ::close(fd);
}

std::vector<std::filesystem::path> backupsIn(const std::filesystem::path &directory)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().starts_with("lanlocator.conf.bak-"))
            found.push_back(entry.path());
    // Sorting by full path orders same-prefix names by their suffix text.
    std::sort(found.begin(), found.end());
    return found;
}

size_t filesBesideTheLock(const std::filesystem::path &directory)
{
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        files += entry.path().filename() == storage::CEditLock::kFileName ? 0 : 1;
    return files;
}

FileSizeLimit::FileSizeLimit(size_t bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is saved and later restored. The hard limit passes through unchanged.
    soft_ = limit.rlim_cur;
    // With SIGXFSZ ignored, an oversize write fails with EFBIG instead of killing the process. The
    // previous handler is kept for the destructor.
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limits are reread, so only the saved soft value is put back.
    limit.rlim_cur = soft_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, handler_);
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
    : ChildProcess(argv, ChildOptions{environment, {}, false})
{
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const ChildOptions &options)
{
    char path[] = "/tmp/lanlocator-child-XXXXXX";
    // The file receives both stdout and stderr. If it cannot be made, the object stays unstarted
    // with no output path.
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return;
    outputPath_ = path;
    // The unprivileged option is ignored unless the tests run as root.
    const bool dropPrivileges = options.unprivileged && runningAsRoot();
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = options.environment;
    // Only a path containing a slash is staged. A bare name is left to execvpe's PATH search.
    if (dropPrivileges && !args.empty() && args[0].find('/') != std::string::npos) {
        args[0] = UnprivilegedStage::instance().program(args[0]);
        environment.push_back(UnprivilegedStage::instance().leakOptions());
    }
    // argp and envp point into args and env, and the child uses these arrays directly after fork.
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    // The given variables replace the test's own of the same name.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string variable = *e;
        // The name keeps its '=', so a given PATH=/x replaces the test's PATH=... but not
        // PATHS=.... An entry without '=' gives an empty name that any given variable matches.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string &given) { return given.starts_with(name); }))
            env.push_back(variable);
    }
    // Given variables go last.
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char *inputPath = options.input.empty() ? "/dev/null" : options.input.c_str();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until the program runs.
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        // The child reads the given file or /dev/null rather than the test's own input.
        const int input = ::open(inputPath, O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        // A failed chdir or privilege drop exits with 127, which wait returns like any other exit
        // code.
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0)
            ::_exit(kChildSetUpFailed);
        // Groups and gid are set before setuid, because once setuid gives up root they can no
        // longer be changed.
        if (dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(kChildSetUpFailed);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(kChildSetUpFailed);
    }
    ::close(fd);
    // After a failed fork pid_ stays -1, so started() is false, while the output file still exists
    // and is removed by the destructor.
    if (pid > 0)
        pid_ = pid;
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The child is asked to end with SIGTERM and given 10 s. On timeout, wait itself sends
        // SIGKILL and reaps it.
        if (wait(std::chrono::seconds(10)) == -1 && pid_ > 0)
            ::kill(pid_, SIGKILL);
    }
    if (!outputPath_.empty())
        ::unlink(outputPath_.c_str());
}

std::string ChildProcess::output() const
{
    // Rereads the whole file on each call, so repeated calls see the output as it grows.
    return readFile(outputPath_);
}

void ChildProcess::signal(int number) const
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    // Polls with WNOHANG every 20 ms. The waitpid that sees the exit also reaps the child.
    const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    // A death by signal maps to 128 plus the signal number, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The value of "key": a string (escapes kept) or a number; empty when missing.
std::string field(const std::string &line, const std::string &key)
{
    // Matches only the compact form, with no space between the key, the colon and the value.
    const std::string marker = "\"" + key + "\":";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    // An unquoted value runs to the next comma or brace, so "state":3} gives 3.
    if (line[at] != '"')
        return line.substr(at, line.find_first_of(",}", at) - at);
    std::string value;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        // A backslash keeps the next character as is: an escaped quote becomes a quote, and \n
        // becomes the letter n.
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
        // Only lines starting with {"device": count. All other output is skipped.
        if (text.rfind("{\"device\":", 0) != 0)
            continue;
        const std::string state = field(text, "state");
        // A missing state gives -1. A non-numeric state makes std::stoi throw.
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
    process_ = std::make_unique<ChildProcess>(argv);
    // If zncpsim does not report within 20 s, port_ stays 0.
    waitUntil(
        [&] {
            const std::string text = process_->output();
            const size_t at = text.find(kListening);
            // Waits for the whole listening line, so the port is never parsed from a partly
            // written line.
            if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                return false;
            const size_t colon = text.find(':', at + std::char_traits<char>::length(kListening));
            port_ = uint16_t(std::atoi(text.c_str() + colon + 1));
            return true;
        },
        kSimulatorStart);
}

}  // namespace devicetest
