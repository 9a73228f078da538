/*
 * Tests CDeviceManager with its real worker thread. start reads the configuration file from a
 * per-test temporary directory, and the tests then watch change callbacks on records,
 * configuration writes and rereads, and failures to load the switch library or open a socket. Most
 * tests name a library that does not exist, so they run without it; the demo test needs the real
 * one and skips otherwise. Callbacks arrive on the device thread, so every collector here guards
 * its data with a mutex.
 */
#include "lanlocator/devices/device_manager.h"
#include "platform/last_error.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTooManyOpenSockets = 10024;

class DeviceManager : public ::testing::Test {
protected:
    // Broadcasts aim at the loopback address rather than the network, and the configuration file
    // is looked up in this test's own temporary directory.
    void SetUp() override
    {
        ASSERT_TRUE(devicetest::loadEnglishBundle());
        devicetest::logIn();
        manager_.setWorkDirectory(dir_.path().string());
        manager_.setBroadcastTarget(htonl(INADDR_LOOPBACK), htons(9));
    }

    devicetest::TempDir dir_;
    CDeviceManager manager_;
};

// Every distinct state a record passes through, as its views would see it.
struct StateTrail {
    std::mutex lock;
    std::vector<int> states;

    // Turns the opaque tag back into the trail it was registered with. It appends the state only
    // when it differs from the last one, so repeated notifications in one state add nothing.
    static void changed(CDeviceRecord *record, uintptr_t data)
    {
        auto *trail = reinterpret_cast<StateTrail *>(data);
        const int state = record->currentState();
        std::lock_guard<std::mutex> guard(trail->lock);
        if (trail->states.empty() || trail->states.back() != state)
            trail->states.push_back(state);
    }
    // Returns a copy taken under the lock, so the test can inspect it while the device thread
    // keeps appending.
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
};

TEST_F(DeviceManager, TheDemoDeviceCyclesThroughNotAnsweringConnectingOnline)
{
    // factory_number 100 gives the demo identity, as the states tests check.
    devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName),
                          "[device-0]\nname = Demo\nfactory_number = 100\ntimeout = 1\n");
    ASSERT_TRUE(manager_.start());
    if (!manager_.isApiLoaded())
        GTEST_SKIP() << "libzncp_switches.so is not built beside the test";
    CDeviceRecord *demo = manager_.device(0);
    ASSERT_NE(demo, nullptr);
    StateTrail trail;
    demo->setChangeCallback(StateTrail::changed, reinterpret_cast<uintptr_t>(&trail));
    ASSERT_TRUE(devicetest::waitUntil([&] { return demo->currentState() == kStateOnline; }, 60s))
        << "state " << demo->currentState();
    const std::vector<int> states = trail.snapshot();
    // Only the tail is checked, because earlier states depend on timing, but the last two must be
    // Connecting and then Online.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<int>(states.end() - 2, states.end()),
              (std::vector<int>{kStateConnecting, kStateOnline}));
    {
        // reported is filled by the device thread, so it is read under the record's own recursive
        // lock.
        std::lock_guard<std::recursive_mutex> guard(demo->lock);
        EXPECT_EQ(demo->reported.deviceMode, 4u);
        EXPECT_NE(demo->reported.presentMask, 0u);
    }

    // A command is accepted locally and the demo device restarts.
    ASSERT_TRUE(manager_.rebootInRecoverMode(demo));
    EXPECT_EQ(demo->currentState(), kStateRestarting);
    // The trail is a local that dies at the end of the test while the manager lives on in the
    // fixture, so the callback must be cleared first.
    demo->setChangeCallback(nullptr, 0);
}

TEST_F(DeviceManager, ApplyTellsTheViewsFromTheDeviceThreadOnly)
{
    devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName), "[device-0]\nname = Node\n");
    // A library name that does not exist keeps the switch library unloaded, yet start still
    // succeeds.
    manager_.setLibraryName("libzncp_switches_missing.so");
    ASSERT_TRUE(manager_.start());
    CDeviceRecord *node = manager_.device(0);
    ASSERT_NE(node, nullptr);
    struct Threads {
        std::mutex lock;
        std::vector<std::thread::id> seen;
        static void changed(CDeviceRecord *, uintptr_t data)
        {
            auto *threads = reinterpret_cast<Threads *>(data);
            std::lock_guard<std::mutex> guard(threads->lock);
            threads->seen.push_back(std::this_thread::get_id());
        }
    } threads;
    node->setChangeCallback(Threads::changed, reinterpret_cast<uintptr_t>(&threads));
    DeviceConfiguration edited = node->configuration();
    std::strcpy(edited.name, "Renamed");
    manager_.applyConfiguration(node, edited);
    node->setChangeCallback(nullptr, 0);
    std::lock_guard<std::mutex> guard(threads.lock);
    // This check runs right after applyConfiguration returns, so the test expects apply to wait
    // until the device thread has told the views. Every recorded thread id must differ from the
    // test thread's.
    ASSERT_FALSE(threads.seen.empty());
    for (std::thread::id id : threads.seen)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(DeviceManager, AFailedWriteIsToldOncePerRunAndLeavesTheFile)
{
    devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName), "[device-0]\nname = Node\n");
    std::vector<CDeviceManager::FileEvent> events;
    std::mutex lock;
    manager_.setFileListener([&](const CDeviceManager::FileEvent &event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    });
    manager_.setLibraryName("libzncp_switches_missing.so");
    ASSERT_TRUE(manager_.start());
    CDeviceRecord *node = manager_.device(0);
    const std::string before = devicetest::readFile(dir_.file(CDeviceManager::kConfigFileName));
    auto rename = [&](const char *name) {
        DeviceConfiguration edited = node->configuration();
        std::strcpy(edited.name, name);
        manager_.applyConfiguration(node, edited);
    };
    {
        // While this guard lives, the writes fail with EFBIG. Two failures in a row form one run
        // and give a single report.
        devicetest::FileSizeLimit full(16);
        rename("First");
        rename("Second");
    }
    // The failed writes left the old content in place, not a partial file.
    EXPECT_EQ(devicetest::readFile(dir_.file(CDeviceManager::kConfigFileName)), before);
    EXPECT_TRUE(manager_.anyWriteFailed());
    EXPECT_EQ(manager_.lastWriteError(), EFBIG);
    rename("Third");  // written: the run of failures ends
    EXPECT_NE(devicetest::readFile(dir_.file(CDeviceManager::kConfigFileName)).find("Third"),
              std::string::npos);
    {
        devicetest::FileSizeLimit full(16);
        // This failure starts a second run. The successful write in stopAndWrite ends it, so there
        // are two reports in total.
        rename("Fourth");
    }
    EXPECT_TRUE(manager_.stopAndWrite()) << "the last write ends the run without a report";
    EXPECT_NE(devicetest::readFile(dir_.file(CDeviceManager::kConfigFileName)).find("Fourth"),
              std::string::npos);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(events.size(), 2u) << "one report per run of failed writes";
    for (const CDeviceManager::FileEvent &event : events) {
        EXPECT_EQ(event.kind, CDeviceManager::FileEvent::kWriteFailed);
        EXPECT_EQ(event.path, dir_.file(CDeviceManager::kConfigFileName));
        EXPECT_EQ(event.error, EFBIG);
    }
}

TEST_F(DeviceManager, WithoutTheSwitchLibraryDevicesStayUnregistered)
{
    devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName), "[device-0]\nname = Alone\n");
    manager_.setLibraryName("libzncp_switches_missing.so");
    ASSERT_TRUE(manager_.start());
    EXPECT_FALSE(manager_.isApiLoaded());
    ASSERT_EQ(manager_.count(), 1u);
    EXPECT_EQ(manager_.device(0)->currentState(), kStateNotRegistered);
    // Without the library a record can still be added and deleted. Deleting the same pointer a
    // second time fails with error 6 and leaves the count unchanged.
    CDeviceRecord *added = manager_.addDevice();
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->config.name, "Unnamed");
    EXPECT_TRUE(manager_.deleteDevice(added));
    EXPECT_FALSE(manager_.deleteDevice(added));
    EXPECT_EQ(platform::lastError(), 6u);
    EXPECT_EQ(manager_.count(), 1u);
}

TEST_F(DeviceManager, StartFailsWithTheSocketErrorInsteadOfLeavingADeadThread)
{
    // Leave exactly the descriptors for reading and writing the file and for the port,
    // so the thread's socket is the first thing that cannot be had.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // The soft limit is lowered to at most 1024 and never raised, so the loop below ends quickly
    // and setrlimit stays within the hard limit.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    // Opens /dev/null until the process runs out of descriptors. At least three must be held so
    // that one is still taken after two are given back.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        spare.push_back(fd);
    ASSERT_GE(spare.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        close(spare.back());
        spare.pop_back();
    }
    platform::setLastError(0);
    const bool started = manager_.start();
    // Read right after start, before the cleanup calls below run.
    const uint32_t error = platform::lastError();
    for (int fd : spare)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, kTooManyOpenSockets);
    // A failed start leaves no thread and no records. The start after the limits are restored
    // shows that nothing left behind blocks it.
    EXPECT_FALSE(manager_.isStarted());
    EXPECT_EQ(manager_.count(), 0u);
    // And a later start works.
    EXPECT_TRUE(manager_.start());
}

// A reread that cannot read the file says why and changes nothing; the next good one
// brings the list in line and clears the error.
TEST_F(DeviceManager, AFailedRereadKeepsTheRunningListAndSaysWhy)
{
    const std::string path = dir_.file(CDeviceManager::kConfigFileName);
    devicetest::writeFile(path, "[device-0]\nname = Kept\nfactory_number = 7\n");
    manager_.setLibraryName("libzncp_switches_missing.so");
    ASSERT_TRUE(manager_.start());
    ASSERT_EQ(manager_.configurationReadError(), 0);
    CDeviceRecord *kept = manager_.device(0);
    const std::string written = devicetest::readFile(path);

    // There but unreadable, root or not: a directory in its place (read gives EISDIR).
    ASSERT_TRUE(std::filesystem::remove(path));
    ASSERT_TRUE(std::filesystem::create_directory(path));
    CDeviceManager::ReloadSummary summary;
    // The failed reread returns false, reports EISDIR, leaves the summary empty, and keeps the
    // same record object with its name.
    EXPECT_FALSE(manager_.reloadConfiguration(summary));
    EXPECT_EQ(manager_.configurationReadError(), EISDIR);
    EXPECT_NE(platform::lastError(), 0u);
    EXPECT_TRUE(summary.added.empty());
    EXPECT_EQ(summary.removed, 0u);
    ASSERT_EQ(manager_.count(), 1u);
    EXPECT_EQ(manager_.device(0), kept);
    EXPECT_STREQ(kept->configuration().name, "Kept");
    EXPECT_TRUE(std::filesystem::is_directory(path)) << "nothing was written in its place";

    ASSERT_TRUE(std::filesystem::remove(path));
    devicetest::writeFile(path, written + "\n[device-1]\nname = Added\nfactory_number = 8\n");
    // The good reread adds device-1 and keeps device 0 as the very same object, so pointers to
    // existing records still match.
    EXPECT_TRUE(manager_.reloadConfiguration(summary));
    EXPECT_EQ(manager_.configurationReadError(), 0);
    EXPECT_EQ(summary.added.size(), 1u);
    ASSERT_EQ(manager_.count(), 2u);
    EXPECT_EQ(manager_.device(0), kept);
}

}  // namespace
