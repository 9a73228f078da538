#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using devicetest::parseLines;
using devicetest::statesByDevice;

// The longest any wait for the child or for a condition may take, so a hung locator fails the test
// instead of blocking it.
constexpr auto kRunBound = 120s;

class Console : public ::testing::Test {
protected:
    // The factory numbers 301 to 303 match the three --device entries each simulator of this
    // fixture is started with, so every listed device can answer.
    void SetUp() override
    {
        devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName),
                              "[device-0]\nname = Alpha\nfactory_number = 301\n"
                              "[device-1]\nname = Beta\nfactory_number = 302\n"
                              "[device-2]\nname = Gamma\nfactory_number = 303\ntimeout = 1\n");
    }

    // `extra` goes after the fixed arguments, so a test adds only --command or --duration. --json
    // makes the output something parseLines can split into state lines.
    std::vector<std::string> command(uint16_t simulatorPort, std::vector<std::string> extra) const
    {
        std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator",
                                         "--console",
                                         "--json",
                                         "--workdir",
                                         dir_.path().string(),
                                         "--broadcast",
                                         "127.0.0.1:" + std::to_string(simulatorPort)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    devicetest::TempDir dir_;
    // Every run of this fixture logs in with this password; the last test depends on the first run
    // having set it, so that another password is refused.
    const std::vector<std::string> environment_ = {"LANLOCATOR_PASSWORD=demo-secret"};
};

TEST_F(Console, BringsThreeDevicesOnlineAndRestartsOne)
{
    devicetest::Simulator simulator({"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--fast-restart", "--quiet"});
    // A zero port means the simulator did not start; its own output is shown as the reason.
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {"--command", "Gamma:reboot-normal"}),
                                     environment_);
    // No signal is sent: with --command the run ends by itself, and its code follows the command's
    // result (0 here, 1 when the device answers with a non-zero status).
    const int code = locator.wait(kRunBound);
    const std::string output = locator.output();
    EXPECT_EQ(code, 0) << output;

    // Maps each device name to the states its lines reported, in the order they were printed.
    const auto states = statesByDevice(parseLines(output));
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        ASSERT_TRUE(states.count(name)) << name << '\n' << output;
        const std::vector<int> &trail = states.at(name);
        EXPECT_NE(std::find(trail.begin(), trail.end(), kStateOnline), trail.end()) << name << '\n' << output;
    }
    const std::vector<int> &gamma = states.at("Gamma");
    EXPECT_NE(std::find(gamma.begin(), gamma.end(), kStateRestarting), gamma.end()) << output;
    // The last reported state must be online, so Gamma came back after the restart and did not
    // merely pass through online before it.
    EXPECT_EQ(gamma.back(), kStateOnline) << output;
    EXPECT_NE(output.find("RebootInNormalMode on 'Gamma': result 0"), std::string::npos) << output;
}

TEST_F(Console, ACommandThatFailsEndsWithExitCodeOne)
{
    // Started with --ack-status 7; the expected text below shows that 7 as the command's result,
    // which the locator turns into exit code 1.
    devicetest::Simulator simulator({"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--ack-status", "7", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {"--command", "Alpha:shutdown"}),
                                     environment_);
    EXPECT_EQ(locator.wait(kRunBound), 1) << locator.output();
    EXPECT_NE(locator.output().find("Shutdown on 'Alpha': result 7"), std::string::npos) << locator.output();
}

TEST_F(Console, CtrlCStopsCleanlyAndWritesTheFile)
{
    devicetest::Simulator simulator(
        {"--device", "0x5101:301", "--device", "0x5101:302", "--device", "0x5101:303", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {}), environment_);
    // SIGINT is sent only once all three devices have reported and each one's latest state is
    // online, so the file written at exit can hold the addresses they answered from.
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            const auto states = statesByDevice(parseLines(locator.output()));
            return states.size() == 3 && std::all_of(states.begin(), states.end(), [](const auto &entry) {
                       return entry.second.back() == kStateOnline;
                   });
        },
        kRunBound))
        << locator.output();
    locator.signal(SIGINT);
    EXPECT_EQ(locator.wait(kRunBound), 0) << locator.output();

    const std::string path = dir_.file(CDeviceManager::kConfigFileName);
    const std::string written = devicetest::readFile(path);
    EXPECT_NE(written.find("name = Gamma"), std::string::npos);
    // The last addresses are only known once the devices answered: written at the end.
    EXPECT_NE(written.find("lastip = 127.0.0.1"), std::string::npos) << written;
    // Fails if the checksum line is there with an empty value.
    EXPECT_EQ(written.find("checksum = \n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner's read and write bits may be set on the written file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The password set by the first login now guards the file.
    devicetest::ChildProcess refused(command(simulator.port(), {"--duration", "1"}),
                                     {"LANLOCATOR_PASSWORD=wrong"});
    // The same file, opened with another password, ends the run with 1.
    EXPECT_EQ(refused.wait(kRunBound), 1);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Enough for ConsoleFiles runs, which end by themselves after --duration 1.
constexpr auto kShortRun = 60s;
// 1 is a failed run, 2 a usage error from the console's own parser, 255 an argument that ends the
// program at startup with no output.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStartupEnd = 255;

// The console on a working directory, without devices to talk to: what it does with the files.
class ConsoleFiles : public ::testing::Test {
protected:
    // Nothing listens on port 9 of loopback, so no device answers and only the file handling is
    // exercised; there is no --json, so output is plain text.
    std::vector<std::string> command(const std::string &workDirectory,
                                     std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator",
                                         "--console",
                                         "--workdir",
                                         workDirectory,
                                         "--broadcast",
                                         "127.0.0.1:9",
                                         "--duration",
                                         "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::string config() const { return dir_.file(CDeviceManager::kConfigFileName); }

    // Two devices whose keys are sealed under `password`, with the [general] section given.
    static std::string sealedUnder(const std::string &password, const std::string &general)
    {
        // A store logged in as admin with `password`; the keys it seals open only for a login with
        // the same password.
        credentials::CCredentialStore maker;
        maker.setCredentials("admin", password);
        return general + "\n[device-0]\nname = Alpha\nfactory_number = 301\nkey = " +
               maker.sealDeviceKey("AAAAAAAAAAAAAAAAAAAAAA") +
               "\n\n[device-1]\nname = Beta\nfactory_number = 302\n" +
               "key = " + maker.sealDeviceKey("BBBBBBBBBBBBBBBBBBBBBB") + "\n";
    }

    devicetest::TempDir dir_;
};

TEST_F(ConsoleFiles, ARewriteThatDropsSealedKeysKeepsTheFileAsItWasFirst)
{
    credentials::CCredentialStore old;
    old.setCredentials("admin", "old-secret");
    // The checksum with its first character cut off, so the line is there but cannot match.
    const std::string damaged = old.computeChecksum().substr(1);  // 31 characters
    const struct {
        const char *what;
        std::string general;
    } cases[] = {
        {"a damaged checksum", "[general]\nuser = admin\nchecksum = " + damaged + "\n"},
        {"no checksum", "[general]\nuser = admin\n"},
    };
    // Each case starts from an emptied directory, so a backup left by the case before is not
    // counted.
    for (const auto &c : cases) {
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        const std::string original = sealedUnder("old-secret", c.general);
        devicetest::writeFile(config(), original);

        // The password from the environment becomes the login; the old keys cannot be opened.
        devicetest::ChildProcess locator(command(dir_.path().string()), {"LANLOCATOR_PASSWORD=new-secret"});
        // The new password cannot open the old keys; the rewrite drops them and the run still ends
        // with 0.
        EXPECT_EQ(locator.wait(kShortRun), 0) << c.what << '\n' << locator.output();
        const auto backups = devicetest::backupsIn(dir_.path());
        // Exactly one backup, named lanlocator.conf.bak- followed by eight digits, a dash and six
        // digits.
        ASSERT_EQ(backups.size(), 1u) << c.what << '\n' << locator.output();
        EXPECT_TRUE(std::regex_match(backups[0].filename().string(),
                                     std::regex(R"(lanlocator\.conf\.bak-\d{8}-\d{6})")))
            << backups[0];
        // The backup is the original byte for byte, readable by the owner only, and the output
        // names its path.
        EXPECT_EQ(devicetest::readFile(backups[0].string()), original) << c.what;
        struct stat info {};
        ASSERT_EQ(stat(backups[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(locator.output().find(backups[0].string()), std::string::npos) << locator.output();
        const std::string rewritten = devicetest::readFile(config());
        // The rewritten file differs from the original but still lists Beta.
        EXPECT_NE(rewritten, original);
        EXPECT_NE(rewritten.find("name = Beta"), std::string::npos) << rewritten;

        // Nothing more is lost on the next start: no second backup.
        devicetest::ChildProcess again(command(dir_.path().string()), {"LANLOCATOR_PASSWORD=new-secret"});
        EXPECT_EQ(again.wait(kShortRun), 0) << again.output();
        // The second start finds nothing it cannot keep, so the count stays at one.
        EXPECT_EQ(devicetest::backupsIn(dir_.path()).size(), 1u) << c.what << '\n' << again.output();
    }
}

TEST_F(ConsoleFiles, AFileThatCannotBeReadIsLeftUntouchedAndTheRunEndsWithOne)
{
    const std::string original = sealedUnder("secret", "[general]\nuser = admin\n");
    devicetest::writeFile(config(), original);
    // Mode 0 makes the file unreadable; the directory is handed to an unprivileged user and the
    // child runs as that user, because the test itself may run as root.
    ASSERT_EQ(chmod(config().c_str(), 0), 0);
    devicetest::handToUnprivileged(dir_.path());
    devicetest::ChildProcess locator(command(dir_.path().string()),
                                     {{"LANLOCATOR_PASSWORD=secret"}, {}, /*unprivileged=*/true});
    EXPECT_EQ(locator.wait(kShortRun), kExitFailure) << locator.output();
    EXPECT_NE(locator.output().find(config() + " cannot be read: Permission denied"), std::string::npos)
        << locator.output();
    // The mode is restored only so the test can read the file back and compare it.
    ASSERT_EQ(chmod(config().c_str(), 0600), 0);
    EXPECT_EQ(devicetest::readFile(config()), original);
    // Only the config file may sit beside the lock: no backup and no temporary file was created.
    EXPECT_EQ(devicetest::filesBesideTheLock(dir_.path()), 1u) << "no backup, no temporary file";
}

TEST_F(ConsoleFiles, AReadOnlyOrFullWorkingDirectoryGivesAnErrorAndExitOne)
{
    const std::string original = "[device-0]\nname = Alpha\nfactory_number = 301\n";
    // Read-only: the directory cannot take the temporary file.
    {
        const std::filesystem::path readOnly = dir_.path() / "read-only";
        std::filesystem::create_directory(readOnly);
        devicetest::writeFile((readOnly / CDeviceManager::kConfigFileName).string(), original);
        devicetest::handToUnprivileged(readOnly);
        // Mode 0555 keeps the unprivileged child from creating its temporary file in the
        // directory, so the write fails before the original could be replaced.
        ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
        devicetest::ChildProcess locator(command(readOnly.string()),
                                         {{"LANLOCATOR_PASSWORD=secret"}, {}, /*unprivileged=*/true});
        EXPECT_EQ(locator.wait(kShortRun), kExitFailure) << locator.output();
        EXPECT_NE(locator.output().find("lanlocator.conf cannot be written: Permission denied"),
                  std::string::npos)
            << locator.output();
        EXPECT_EQ(devicetest::readFile((readOnly / CDeviceManager::kConfigFileName).string()), original);
        chmod(readOnly.c_str(), 0755);
    }
    // Full: the file system has no room for the new file.
    const std::filesystem::path full = dir_.path() / "full";
    std::filesystem::create_directory(full);
    // A 64 KiB file system mounted on `full`; mounting it needs root, so the case is skipped
    // otherwise.
    devicetest::SmallFileSystem small(full, 64 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "a full file system needs root to mount one";
    devicetest::writeFile((full / CDeviceManager::kConfigFileName).string(), original);
    // Filled after the config is written, so the file to read is there but a new one finds no
    // space.
    small.fill();
    devicetest::ChildProcess locator(command(full.string()), {"LANLOCATOR_PASSWORD=secret"});
    EXPECT_EQ(locator.wait(kShortRun), kExitFailure) << locator.output();
    EXPECT_NE(locator.output().find("lanlocator.conf cannot be written: No space left on device"),
              std::string::npos)
        << locator.output();
    EXPECT_EQ(devicetest::readFile((full / CDeviceManager::kConfigFileName).string()), original);
}

// A locator killed between writing its temporary file and the rename leaves a full copy with
// sealed keys; the next start under the directory lock removes it, and nothing that only looks alike.
TEST_F(ConsoleFiles, TheNextStartRemovesTemporariesAKilledWriterLeft)
{
    const std::string original = sealedUnder("secret", "[general]\nuser = admin\n");
    devicetest::writeFile(config(), original);
    // Names made of the config name, a dot and six letters or digits; these are the only files
    // expected to be removed.
    const std::vector<std::string> left = {"lanlocator.conf.Ab3dE9", "lanlocator.conf.000000"};
    // Each differs from that shape: a backup, five or seven characters, another prefix, or a dash
    // among the six.
    const std::vector<std::string> kept = {"lanlocator.conf.bak-20260101-120000", "lanlocator.conf.Ab3dE",
                                           "lanlocator.conf.Ab3dE9x", "other.conf.Ab3dE9",
                                           "lanlocator.conf.A-3dE9"};
    for (const std::string &name : left)
        devicetest::writeFile(dir_.file(name), original);
    for (const std::string &name : kept)
        devicetest::writeFile(dir_.file(name), "not a temporary");
    // A directory with a matching name must survive, since only files are removed.
    std::filesystem::create_directory(dir_.path() / "lanlocator.conf.dIr123");

    devicetest::ChildProcess locator(command(dir_.path().string()), {"LANLOCATOR_PASSWORD=secret"});
    EXPECT_EQ(locator.wait(kShortRun), 0) << locator.output();
    for (const std::string &name : left)
        EXPECT_FALSE(std::filesystem::exists(dir_.file(name))) << name;
    for (const std::string &name : kept)
        EXPECT_EQ(devicetest::readFile(dir_.file(name)), "not a temporary") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "lanlocator.conf.dIr123"));
    // The config itself is still read and kept.
    EXPECT_NE(devicetest::readFile(config()).find("name = Beta"), std::string::npos);
}

TEST_F(ConsoleFiles, ASecondConsoleOnTheSameDirectoryIsRefused)
{
    devicetest::writeFile(config(), "[device-0]\nname = Alpha\nfactory_number = 301\n");
    std::vector<std::string> first = command(dir_.path().string());
    // The last element built by command() is the --duration value; 60 keeps the first run going
    // while the second starts.
    first.back() = "60";  // --duration
    devicetest::ChildProcess running(first, {"LANLOCATOR_PASSWORD=secret"});
    // Output naming Alpha is taken as the sign that the first run has started on the directory.
    ASSERT_TRUE(
        devicetest::waitUntil([&] { return running.output().find("Alpha") != std::string::npos; }, kShortRun))
        << running.output();
    devicetest::ChildProcess second(command(dir_.path().string()), {"LANLOCATOR_PASSWORD=secret"});
    // The second run on the same directory ends with 1 and names the directory in its message.
    EXPECT_EQ(second.wait(kShortRun), kExitFailure) << second.output();
    EXPECT_NE(second.output().find("another locator is using the working directory " + dir_.path().string()),
              std::string::npos)
        << second.output();
    running.signal(SIGINT);
    // After SIGINT the first run ends with 0, and a third run on the directory then succeeds.
    EXPECT_EQ(running.wait(kShortRun), 0) << running.output();
    // Once the first has gone, the directory is free again.
    devicetest::ChildProcess third(command(dir_.path().string()), {"LANLOCATOR_PASSWORD=secret"});
    EXPECT_EQ(third.wait(kShortRun), 0) << third.output();
}

// Without a display: which arguments end at once, which reach the console's usage and which
// go on to the window (and so meet the missing display).
TEST_F(ConsoleFiles, TheCommandLineSendsEachArgumentWhereItBelongs)
{
    const std::string program = devicetest::binDirectory() + "/lanlocator";
    // Empty display variables make any path that reaches the window meet no display; the runtime
    // directory is set to the test's directory.
    const std::vector<std::string> noDisplay = {
        "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=" + dir_.path().string()};
    const struct {
        std::vector<std::string> arguments;
        int code;
        // The first three cases end at startup with code 255 and print nothing, whichever prefix
        // is used; -Remove differs only in case and is handled like any other unknown argument.
        const char *output;  // nullptr: no output at all
    } cases[] = {
        {{"-remove"}, kExitStartupEnd, nullptr},
        {{"/remove"}, kExitStartupEnd, nullptr},
        {{"--console", "\\remove"}, kExitStartupEnd, nullptr},
        {{"-Remove"}, kExitFailure, "lanlocator: no display: use --console"},
        {{"--no-such-option"}, kExitFailure, "lanlocator: no display: use --console"},
        {{"-platform", "xcb"}, kExitFailure, "lanlocator: no display: use --console"},
        {{}, kExitFailure, "lanlocator: no display: use --console"},
        {{"--console", "--no-such-option"}, kExitUsage, "unknown option '--no-such-option'"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        devicetest::ChildProcess locator(argv, noDisplay);
        // With no arguments, argv.back() is the program path, so the message still names the case.
        EXPECT_EQ(locator.wait(kShortRun), c.code) << argv.back() << '\n' << locator.output();
        if (c.output)
            EXPECT_NE(locator.output().find(c.output), std::string::npos) << locator.output();
        else
            EXPECT_EQ(locator.output(), "") << argv.back();
    }
}

TEST_F(ConsoleFiles, ARelativeWorkingDirectoryIsTakenFromWhereTheProgramStarted)
{
    std::filesystem::create_directory(dir_.path() / "site");
    // The child starts in the test's directory, so the relative "site" resolves beneath it and the
    // config is created there.
    devicetest::ChildProcess locator(
        command("site"), {{"LANLOCATOR_PASSWORD=secret"}, dir_.path().string(), /*unprivileged=*/false});
    EXPECT_EQ(locator.wait(kShortRun), 0) << locator.output();
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "site" / CDeviceManager::kConfigFileName));
}

}  // namespace
