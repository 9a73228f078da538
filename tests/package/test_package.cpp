// The Debian packages as a user gets them: built with cpack from this tree, unpacked with
// dpkg-deb into a scratch root, the unpacked programs run from there (so their libraries and
// locale bundles come from the private directory and their files go to the user's XDG
// directories), and the packages, desktop entries and metainfo checked with the tools
// Debian checks them with.
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/support/zncpsim_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on each wait on a child program, used for the short first console run, the wait for
// the device to come online and the exit after SIGINT.
constexpr auto kRunBound = 120s;
// The value compared with the last state the console reported for Alpha, which the test takes as
// the device being online.
constexpr int kOnline = 4;
// Owner-only read, write and search; permissions() returns setuid, setgid and sticky bits too, so
// any extra bit on the config or log directory also fails the check.
constexpr mode_t kPrivateDirectory = 0700;
constexpr const char *kPackage = "quelt-qv-tools";
constexpr const char *kDevPackage = "quelt-qv-tools-dev";
// Every program expected in usr/bin; the last test also fails on any other file found there.
constexpr const char *kPrograms[] = {"lanlocator", "boardrecovery", "boardsim", "zncpsim"};
// Desktop ids of the windowed applications; each id names its .desktop, .metainfo.xml, SVG and PNG
// icon files.
constexpr const char *kWindowApplications[] = {"ru.quelt_rt.lanlocator", "ru.quelt_rt.boardrecovery"};
constexpr const char *kIconSizes[] = {"16x16", "22x22", "24x24",   "32x32",
                                      "48x48", "64x64", "128x128", "256x256"};
// If any of these is not on PATH, every test is skipped instead of failed.
constexpr const char *kPackagingTools[] = {
    "dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "appstreamcli", "help2man"};

// exitCode stays -1 when popen fails or the shell did not exit normally, such as when killed by a
// signal, so a check for 0 fails in both cases.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command line with stderr joined to stdout.
CommandResult runCommand(const std::string &commandLine)
{
    CommandResult result;
    FILE *pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer{};
    // Reads until fread returns 0, at end of output or on error, so output holds everything the
    // command printed, in order.
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        result.output.append(buffer.data(), n);
    // pclose waits for the shell and returns its wait status, which is then decoded into an exit
    // code.
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool onPath(const std::string &tool)
{
    // The shell's `command -v` exits 0 only when the name resolves to a command.
    return runCommand("command -v " + tool).exitCode == 0;
}

mode_t permissions(const fs::path &path)
{
    struct stat info {};
    // Masking with 07777 drops the file type bits; a failed stat gives 0, so a missing directory
    // never equals 0700.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Built once for the suite: the two packages and the scratch root they are unpacked into.
class Package : public ::testing::Test {
protected:
    // Tools are checked first, then cpack builds both packages into out, then each .deb is
    // unpacked into root; built_ becomes true only after every step succeeds, and buildLog_ keeps
    // the output of each step run so far for SetUp to print.
    static void SetUpTestSuite()
    {
        for (const char *tool : kPackagingTools)
            if (!onPath(tool))
                missing_ += std::string(missing_.empty() ? "" : ", ") + tool;
        if (!missing_.empty())
            return;
        scratch_ = new devicetest::TempDir;
        // dpkg prints the architecture with a trailing newline; cutting at the first '\n' turns
        // "amd64\n" into a suffix like "_<QV_VERSION>_amd64.deb".
        const std::string architecture = runCommand("dpkg --print-architecture").output;
        const std::string suffix =
            std::string("_") + QV_VERSION + "_" + architecture.substr(0, architecture.find('\n')) + ".deb";
        const fs::path out = scratch_->path() / "out";
        // debs_[0] is the runtime package and debs_[1] the -dev package; these paths are only
        // guessed from name, version and architecture, so they must match the file names cpack
        // writes.
        debs_ = {(out / (kPackage + suffix)).string(), (out / (kDevPackage + suffix)).string()};
        const CommandResult built = runCommand(std::string(QV_CPACK) + " -G DEB --config " + QV_BINARY_DIR +
                                               "/CPackConfig.cmake -B " + out.string());
        buildLog_ = built.output;
        if (built.exitCode != 0)
            return;
        // Both packages are extracted into the same root, so the -dev headers and .pc files sit
        // beside the runtime tree.
        for (const std::string &deb : debs_) {
            const CommandResult unpacked = runCommand("dpkg-deb -x " + deb + " " + root().string());
            buildLog_ += unpacked.output;
            if (unpacked.exitCode != 0)
                return;
        }
        built_ = true;
    }

    static void TearDownTestSuite()
    {
        // scratch_ is still null when tools were missing; deleting a null pointer does nothing.
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        // The skip comes before the assertion, so missing tools skip each test instead of failing
        // it with an empty build log.
        if (!missing_.empty())
            GTEST_SKIP() << "packaging tools missing (scripts/install-deps installs them): " << missing_;
        ASSERT_TRUE(built_) << buildLog_;
    }

    // Dereferences scratch_, so it is only used after SetUp has passed, when the suite setup
    // created it.
    static fs::path root() { return scratch_->path() / "root"; }
    static fs::path usr() { return root() / "usr"; }

    static inline std::string missing_;
    static inline std::string buildLog_;
    static inline bool built_ = false;
    static inline std::vector<std::string> debs_;
    static inline devicetest::TempDir *scratch_ = nullptr;
};

TEST_F(Package, EveryProgramAnswersItsVersionFromTheUnpackedTree)
{
    for (const char *program : kPrograms) {
        const CommandResult result = runCommand((usr() / "bin" / program).string() + " --version");
        EXPECT_EQ(result.exitCode, 0) << program << '\n' << result.output;
        // The whole output must match exactly, trailing newline included, for example "zncpsim
        // (Quelt QV service tools) " followed by QV_VERSION and "\n".
        EXPECT_EQ(result.output, std::string(program) + " (Quelt QV service tools) " + QV_VERSION + "\n");
    }
}

TEST_F(Package, HoldsManualPagesDesktopEntriesAndIconsOfEveryProgram)
{
    for (const char *program : kPrograms) {
        const fs::path page = usr() / "share/man/man1" / (std::string(program) + ".1.gz");
        ASSERT_TRUE(fs::is_regular_file(page)) << program;
        // help2man makes the synopsis from the "Usage:" lines of --help.
        const std::string text = runCommand("zcat " + page.string()).output;
        // The synopsis section must open with the program's own name in bold.
        EXPECT_NE(text.find(".SH SYNOPSIS\n.B " + std::string(program) + "\n"), std::string::npos)
            << program << '\n'
            << text.substr(0, 600);
    }
    for (const char *application : kWindowApplications) {
        const std::string id = application;
        // Each windowed application needs a scalable SVG plus a PNG in every size of kIconSizes,
        // all named by its desktop id.
        EXPECT_TRUE(fs::is_regular_file(usr() / "share/icons/hicolor/scalable/apps" / (id + ".svg"))) << id;
        for (const char *size : kIconSizes)
            EXPECT_TRUE(fs::is_regular_file(usr() / "share/icons/hicolor" / size / "apps" / (id + ".png")))
                << id << ' ' << size;
        const std::string desktop =
            devicetest::readFile((usr() / "share/applications" / (id + ".desktop")).string());
        // Matching between newlines keeps a longer Icon value that merely starts with the id from
        // passing.
        EXPECT_NE(desktop.find("\nIcon=" + id + "\n"), std::string::npos) << desktop;
    }
    for (const char *header : {"qscrt/qscrt.h", "zncp_lib/zncp.h", "zncp_switches/zncph.h"})
        EXPECT_TRUE(fs::is_regular_file(usr() / "include/quelt-qv" / header)) << header;
}

// bash-completion loads a program's completion from the file of its name on first use.
TEST_F(Package, HoldsTheBashCompletionOfEveryProgram)
{
    for (const char *program : kPrograms) {
        const fs::path file = usr() / "share/bash-completion/completions" / program;
        ASSERT_TRUE(fs::is_regular_file(file)) << program;
        // bash runs without rc or profile files, so only the sourced file can register a
        // completion; complete -p fails when there is none for the program.
        const CommandResult result = runCommand("bash --norc --noprofile -c 'source " + file.string() +
                                                " && complete -p " + program + "'");
        EXPECT_EQ(result.exitCode, 0) << program << '\n' << result.output;
        // complete -p prints a line ending in the command name, so " program\n" shows the
        // completion is bound to that exact name.
        EXPECT_NE(result.output.find(std::string(" ") + program + "\n"), std::string::npos) << result.output;
    }
}

TEST_F(Package, LintianReportsNoErrorsOrWarnings)
{
    // --fail-on error,warning makes lintian exit nonzero on warnings as well as errors; both
    // packages are checked in one run.
    const CommandResult result = runCommand("lintian --fail-on error,warning " + debs_[0] + " " + debs_[1]);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// What a user of the -dev package writes: every installed header, on its own, compiles with
// the flags pkg-config gives for the three libraries, so no header reaches one left out.
TEST_F(Package, EveryInstalledHeaderCompilesAloneWithThePkgConfigFlags)
{
    fs::path pcDir;
    // The .pc directory sits somewhere under usr/lib, so the whole tree is searched; if several
    // match, the last one found is used.
    for (const auto &entry : fs::recursive_directory_iterator(usr() / "lib"))
        if (entry.path().filename() == "qscrt.pc")
            pcDir = entry.path().parent_path();
    ASSERT_FALSE(pcDir.empty());
    const CommandResult flags =
        runCommand("PKG_CONFIG_SYSROOT_DIR=" + root().string() + " PKG_CONFIG_LIBDIR=" + pcDir.string() +
                   " pkg-config --cflags qscrt zncp_lib zncp_switches");
    ASSERT_EQ(flags.exitCode, 0) << flags.output;
    // Keeps only the first line, which drops the trailing newline before the flags are pasted into
    // a command.
    const std::string cflags = flags.output.substr(0, flags.output.find('\n'));
    EXPECT_NE(cflags.find("-I" + (usr() / "include/quelt-qv").string()), std::string::npos) << cflags;
    const fs::path includes = usr() / "include/quelt-qv";
    int headers = 0;
    for (const auto &entry : fs::recursive_directory_iterator(includes)) {
        if (entry.path().extension() != ".h")
            continue;
        ++headers;
        const std::string header = fs::relative(entry.path(), includes).string();
        // printf writes a two-line program that includes only this header, such as
        // "qscrt/qscrt.h"; the compiler reads it from stdin through -x c++ - and -fsyntax-only
        // stops after checking it.
        const CommandResult compiled =
            runCommand("printf '#include \"%s\"\\nint main() { return 0; }\\n' " + header +
                       " | c++ -std=c++20 -fsyntax-only " + cflags + " -x c++ -");
        EXPECT_EQ(compiled.exitCode, 0) << header << '\n' << compiled.output;
    }
    // An empty or misplaced include tree would pass the loop without compiling anything; the three
    // headers checked earlier make at least 3 expected.
    EXPECT_GE(headers, 3);
}

TEST_F(Package, DesktopEntriesAndMetainfoValidate)
{
    for (const char *application : kWindowApplications) {
        const std::string id = application;
        const CommandResult desktop = runCommand("desktop-file-validate " +
                                                 (usr() / "share/applications" / (id + ".desktop")).string());
        EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
        // The validator can print hints and still exit 0; requiring empty output fails on those
        // too.
        EXPECT_EQ(desktop.output, "") << id;
        const CommandResult metainfo = runCommand(
            "appstreamcli validate --no-net " + (usr() / "share/metainfo" / (id + ".metainfo.xml")).string());
        EXPECT_EQ(metainfo.exitCode, 0) << metainfo.output;
    }
}

// The unpacked layout is the installed one: without --workdir the console keeps its
// configuration in $XDG_CONFIG_HOME/quelt-qv (made 0700) and its autolog files in
// $XDG_STATE_HOME/quelt-qv/logs, never beside the program; the switch library and the locale
// bundles come from the private directory, or the device would never come online.
TEST_F(Package, ConsoleKeepsItsFilesInTheUsersDirectories)
{
    devicetest::TempDir user;
    const fs::path home = user.path() / "home";
    const fs::path config = user.path() / "config";
    const fs::path state = user.path() / "state";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::unsetenv("LANLOCATOR_USER");

    testsupport::ZncpSimProcess simulator({"--device", "0x5101:301", "--quiet"});
    // A port of 0 means the simulator did not start, and its log is printed.
    ASSERT_NE(simulator.port(), 0) << simulator.log();
    // Builds argv for the unpacked lanlocator in JSON console mode, broadcasting only to the
    // simulator's loopback port, with extra arguments appended.
    const auto console = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> argv = {(usr() / "bin/lanlocator").string(), "--console", "--json",
                                         "--broadcast", "127.0.0.1:" + std::to_string(simulator.port())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    const std::vector<std::string> login = {"LANLOCATOR_PASSWORD=package-secret"};

    // The first run lasts one second and should create the configuration file and the private
    // directories; the device section is only added after it exits.
    devicetest::ChildProcess first(console({"--duration", "1"}), login);
    ASSERT_EQ(first.wait(kRunBound), 0) << first.output();
    const fs::path configuration = config / "quelt-qv/lanlocator.conf";
    ASSERT_TRUE(fs::is_regular_file(configuration)) << first.output();
    EXPECT_EQ(permissions(config / "quelt-qv"), kPrivateDirectory);
    EXPECT_EQ(permissions(state / "quelt-qv/logs"), kPrivateDirectory);
    // home must stay empty, showing that no file fell back to $HOME.
    EXPECT_TRUE(fs::is_empty(home));

    // The temporary ofstream closes the file at the end of this statement, before the second run
    // starts and reads it.
    std::ofstream(configuration, std::ios::app)
        << "[device-0]\nname = Alpha\nfactory_number = 301\nautolog = yes\n";
    // No --duration, so this run lasts until it gets SIGINT.
    devicetest::ChildProcess locator(console({}), login);
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            const auto states = devicetest::statesByDevice(devicetest::parseLines(locator.output()));
            // count is checked first because at() throws for a missing key; back() is the latest
            // reported state.
            return states.count("Alpha") && states.at("Alpha").back() == kOnline;
        },
        kRunBound))
        << locator.output();
    locator.signal(SIGINT);
    // The console must exit with 0 after SIGINT, and its configuration and autolog files are
    // checked only after it has exited.
    EXPECT_EQ(locator.wait(kRunBound), 0) << locator.output();

    EXPECT_NE(devicetest::readFile(configuration.string()).find("lastip = 127.0.0.1"), std::string::npos);
    bool autologWritten = false;
    for (const auto &entry : fs::directory_iterator(state / "quelt-qv/logs"))
        autologWritten |= entry.path().filename().string().rfind("Alpha", 0) == 0;
    EXPECT_TRUE(autologWritten) << locator.output();
    // Any file in usr/bin not listed in kPrograms, such as a configuration or log written beside
    // the program, fails here.
    for (const auto &entry : fs::directory_iterator(usr() / "bin")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::find(std::begin(kPrograms), std::end(kPrograms), name) != std::end(kPrograms))
            << name;
    }
}

}  // namespace
