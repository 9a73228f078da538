#include "lanlocator/devices/device_manager.h"
#include "platform/last_error.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTooManyOpenSockets = 10024;

class DeviceManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devicetest::loadEnglishBundle());
        devicetest::logIn();
        manager.setWorkDirectory(dir.path().string());
        manager.setBroadcastTarget(htonl(INADDR_LOOPBACK), htons(9));
    }

    devicetest::TempDir dir;
    CDeviceManager manager;
};

// Every distinct state a record passes through, as its views would see it.
struct StateTrail {
    std::mutex lock;
    std::vector<int> states;

    static void changed(CDeviceRecord *record, uintptr_t data)
    {
        auto *trail = reinterpret_cast<StateTrail *>(data);
        const int state = record->currentState();
        std::lock_guard<std::mutex> guard(trail->lock);
        if (trail->states.empty() || trail->states.back() != state)
            trail->states.push_back(state);
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
};

TEST_F(DeviceManager, TheDemoDeviceCyclesThroughNotAnsweringConnectingOnline)
{
    devicetest::writeFile(dir.file(CDeviceManager::kConfigFileName),
                          "[device-0]\nname = Demo\nfactory_number = 100\ntimeout = 1\n");
    ASSERT_TRUE(manager.start());
    if (!manager.isApiLoaded())
        GTEST_SKIP() << "libzncp_switches.so is not built beside the test";
    CDeviceRecord *demo = manager.device(0);
    ASSERT_NE(demo, nullptr);
    StateTrail trail;
    demo->setChangeCallback(StateTrail::changed, reinterpret_cast<uintptr_t>(&trail));
    ASSERT_TRUE(devicetest::waitUntil([&] { return demo->currentState() == kStateOnline; }, 60s))
        << "state " << demo->currentState();
    const std::vector<int> states = trail.snapshot();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<int>(states.end() - 2, states.end()),
              (std::vector<int>{kStateConnecting, kStateOnline}));
    {
        std::lock_guard<std::recursive_mutex> guard(demo->lock);
        EXPECT_EQ(demo->reported.mode, 4u);
        EXPECT_NE(demo->reported.presentMask, 0u);
    }

    // A command is accepted locally and the demo device restarts.
    ASSERT_TRUE(manager.rebootInRecoverMode(demo));
    EXPECT_EQ(demo->currentState(), kStateRestarting);
    demo->setChangeCallback(nullptr, 0);
}

TEST_F(DeviceManager, WithoutTheSwitchLibraryDevicesStayUnregistered)
{
    devicetest::writeFile(dir.file(CDeviceManager::kConfigFileName), "[device-0]\nname = Alone\n");
    manager.setLibraryName("libzncp_switches_missing.so");
    ASSERT_TRUE(manager.start());
    EXPECT_FALSE(manager.isApiLoaded());
    ASSERT_EQ(manager.count(), 1u);
    EXPECT_EQ(manager.device(0)->currentState(), kStateNotRegistered);
    CDeviceRecord *added = manager.addDevice();
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->config.name, "Unnamed");
    EXPECT_TRUE(manager.deleteDevice(added));
    EXPECT_FALSE(manager.deleteDevice(added));
    EXPECT_EQ(platform::lastError(), 6u);
    EXPECT_EQ(manager.count(), 1u);
}

TEST_F(DeviceManager, StartFailsWithTheSocketErrorInsteadOfLeavingADeadThread)
{
    // Leave exactly the descriptors for reading and writing the file and for the port,
    // so the thread's socket is the first thing that cannot be had.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        spare.push_back(fd);
    ASSERT_GE(spare.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        close(spare.back());
        spare.pop_back();
    }
    platform::setLastError(0);
    const bool started = manager.start();
    const uint32_t error = platform::lastError();
    for (int fd : spare)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, kTooManyOpenSockets);
    EXPECT_FALSE(manager.isStarted());
    EXPECT_EQ(manager.count(), 0u);
    // And a later start works.
    EXPECT_TRUE(manager.start());
}

}  // namespace
