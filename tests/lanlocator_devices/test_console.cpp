#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using devicetest::parseLines;
using devicetest::statesByDevice;

constexpr auto kRunBound = 120s;

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::writeFile(dir.file(CDeviceManager::kConfigFileName),
                              "[device-0]\nname = Alpha\nfactory_number = 301\n"
                              "[device-1]\nname = Beta\nfactory_number = 302\n"
                              "[device-2]\nname = Gamma\nfactory_number = 303\ntimeout = 1\n");
    }

    std::vector<std::string> command(uint16_t simulatorPort, std::vector<std::string> extra) const
    {
        std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator",
                                         "--console",
                                         "--json",
                                         "--workdir",
                                         dir.path().string(),
                                         "--broadcast",
                                         "127.0.0.1:" + std::to_string(simulatorPort)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    devicetest::TempDir dir;
    const std::vector<std::string> environment = {"LANLOCATOR_PASSWORD=demo-secret"};
};

TEST_F(Console, BringsThreeDevicesOnlineAndRestartsOne)
{
    devicetest::Simulator simulator({"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--fast-restart", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {"--command", "Gamma:reboot-normal"}),
                                     environment);
    const int code = locator.wait(kRunBound);
    const std::string output = locator.output();
    EXPECT_EQ(code, 0) << output;

    const auto states = statesByDevice(parseLines(output));
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        ASSERT_TRUE(states.count(name)) << name << '\n' << output;
        const std::vector<int> &trail = states.at(name);
        EXPECT_NE(std::find(trail.begin(), trail.end(), kStateOnline), trail.end()) << name << '\n' << output;
    }
    const std::vector<int> &gamma = states.at("Gamma");
    EXPECT_NE(std::find(gamma.begin(), gamma.end(), kStateRestarting), gamma.end()) << output;
    EXPECT_EQ(gamma.back(), kStateOnline) << output;
    EXPECT_NE(output.find("RebootInNormalMode on 'Gamma': result 0"), std::string::npos) << output;
}

TEST_F(Console, ACommandThatFailsEndsWithExitCodeOne)
{
    devicetest::Simulator simulator({"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--ack-status", "7", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {"--command", "Alpha:shutdown"}), environment);
    EXPECT_EQ(locator.wait(kRunBound), 1) << locator.output();
    EXPECT_NE(locator.output().find("Shutdown on 'Alpha': result 7"), std::string::npos) << locator.output();
}

TEST_F(Console, CtrlCStopsCleanlyAndWritesTheFile)
{
    devicetest::Simulator simulator(
        {"--device", "0x5101:301", "--device", "0x5101:302", "--device", "0x5101:303", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildProcess locator(command(simulator.port(), {}), environment);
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

    const std::string path = dir.file(CDeviceManager::kConfigFileName);
    const std::string written = devicetest::readFile(path);
    EXPECT_NE(written.find("name = Gamma"), std::string::npos);
    // The last addresses are only known once the devices answered: written at the end.
    EXPECT_NE(written.find("lastip = 127.0.0.1"), std::string::npos) << written;
    EXPECT_EQ(written.find("checksum = \n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The password set by the first login now guards the file.
    devicetest::ChildProcess refused(command(simulator.port(), {"--duration", "1"}),
                                     {"LANLOCATOR_PASSWORD=wrong"});
    EXPECT_EQ(refused.wait(kRunBound), 1);
}

}  // namespace
