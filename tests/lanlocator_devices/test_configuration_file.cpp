/*
 * Tests how CDeviceManager reads and rewrites its configuration file in a scratch directory, with
 * the English bundle loaded and a user logged in before each test. roundTrip starts a manager on
 * the file, optionally collects the configurations it loaded, and lets the manager go out of scope
 * before reading the file back. The cases cover lenient parsing and defaults, name cutting, stable
 * rewrites with sealed keys and mode 0600, a missing file, the capacity limit with its single
 * backup, and a path that cannot be read.
 */
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "platform/last_error.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/stat.h>

namespace {

class ConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devicetest::loadEnglishBundle());
        devicetest::logIn();
    }

    std::string path() const { return dir_.file(CDeviceManager::kConfigFileName); }

    // Starts a manager on the file, stops it again, and returns what it wrote.
    std::string roundTrip(std::vector<DeviceConfiguration> *seen = nullptr)
    {
        {
            CDeviceManager manager;
            manager.setWorkDirectory(dir_.path().string());
            // Broadcasts go to loopback port 9, so any the manager sends stay on this machine.
            manager.setBroadcastTarget(htonl(INADDR_LOOPBACK), htons(9));
            EXPECT_TRUE(manager.start());
            if (seen)
                for (CDeviceRecord *r : manager.devices())
                    seen->push_back(r->configuration());
        }
        // The manager's scope has ended, so this reads what it left behind.
        return devicetest::readFile(path());
    }

    devicetest::TempDir dir_;
};

TEST_F(ConfigurationFile, EdgeCasesAreReadAsDocumented)
{
    // Keys and sections vary in case, values are invalid or zero, one section number repeats, and
    // one key is unknown.
    devicetest::writeFile(
        path(), "# a comment\n"
                "[general]\nuser = admin\n\n"
                "[device-7]\nname = Node\nfactory_number = 0\ntimeout = 0\nmodel = no such model\n"
                "ip = 10.1.2.3\nport = 999\nkey = tooshort\nEnabled = No\n"
                "[device-3]\nNAME = Node\nfactory_number = 4711\nmodel = qv-5300\nip = not an address\n"
                "autolog = yes\nunknown = ignored\n"
                "[device-3]\ntimeout = 9\n");
    std::vector<DeviceConfiguration> seen;
    const std::string written = roundTrip(&seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].name, "Node");
    // Factory number 0 is read as 101, and timeout 0 as 3.
    EXPECT_EQ(seen[0].factoryNumber, 101u);
    EXPECT_EQ(seen[0].timeout, 3u);
    EXPECT_EQ(seen[0].modelCode, 0x5101u);
    EXPECT_EQ(seen[0].enabled, 0);
    EXPECT_EQ(seen[0].port, htons(22333)) << "the port is written but never read back";
    EXPECT_EQ(seen[0].address, inet_addr("10.1.2.3"));
    // A second device named Node gets the suffix (2).
    EXPECT_STREQ(seen[1].name, "Node (2)");
    EXPECT_EQ(seen[1].modelCode, 0x5301u);
    // An unparsable ip reads as 0 and is written back empty.
    EXPECT_EQ(seen[1].address, 0u);
    EXPECT_EQ(seen[1].timeout, 9u) << "two sections with one number are one device";

    // Sections are renumbered from 0 in the order they appear, so device-7 becomes device-0 and
    // device-3 becomes device-1.
    EXPECT_NE(written.find("[device-0]\nname = Node\nenabled = no\nmodel = QV-5100/QV-5120\n"
                           "factory_number = 101\nautolog = no\nkey = "),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("[device-1]\nname = Node (2)\nenabled = yes\nmodel = QV-5300\n"
                           "factory_number = 4711\nautolog = yes\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("ip = \nport = 22333\ntimeout = 9\nlastip = \n"), std::string::npos) << written;
    EXPECT_EQ(written.find("[device-7]"), std::string::npos);
    // The general section comes first and ends with the credential checksum.
    EXPECT_EQ(written.rfind("[general]\nuser = admin\nchecksum = ", 0), 0u);
}

TEST_F(ConfigurationFile, ALongNameThatIsNotUtf8IsCutNotEmptied)
{
    devicetest::writeFile(path(), "[device-0]\nname = " + std::string(70, '\xA0') + "\n");
    std::vector<DeviceConfiguration> seen;
    roundTrip(&seen);
    ASSERT_EQ(seen.size(), 1u);
    // 70 bytes of 0xA0 are cut to 63 even though they are not valid UTF-8.
    EXPECT_EQ(std::string(seen[0].name), std::string(63, '\xA0'));
}

TEST_F(ConfigurationFile, IsReadBackIdenticallyWithKeysSealedAndPrivate)
{
    devicetest::writeFile(path(), "[device-0]\nname = Server room\nfactory_number = 4711\nip = 192.168.1.20\n"
                                  "lastip = 192.168.1.21\n[device-1]\nname = Demo\nfactory_number = 100\n");
    const std::string first = roundTrip();
    const std::string second = roundTrip();
    // Rewriting a file this code wrote changes nothing.
    EXPECT_EQ(first, second);

    struct stat info {};
    ASSERT_EQ(stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(devicetest::filesBesideTheLock(dir_.path()), 1u) << "no temporary file is left behind";

    // A changed key survives the round trip sealed; another password cannot read it.
    {
        CDeviceManager manager;
        manager.setWorkDirectory(dir_.path().string());
        manager.setBroadcastTarget(htonl(INADDR_LOOPBACK), htons(9));
        ASSERT_TRUE(manager.start());
        CDeviceRecord *room = manager.device(0);
        DeviceConfiguration edited = room->configuration();
        // A 22-character key, the same length the fallback key is expected to have below.
        std::strcpy(edited.key, "ABCDEFGHIJKLMNOPQRSTUV");
        manager.applyConfiguration(room, edited);
    }
    const std::string sealed = devicetest::readFile(path());
    EXPECT_EQ(sealed.find("ABCDEFGHIJKLMNOPQRSTUV"), std::string::npos);
    std::vector<DeviceConfiguration> seen;
    roundTrip(&seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].key, "ABCDEFGHIJKLMNOPQRSTUV");

    devicetest::logIn("admin", "another password");
    seen.clear();
    roundTrip(&seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STRNE(seen[0].key, "ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(std::strlen(seen[0].key), 22u) << "an unreadable key falls back to the default";
}

TEST_F(ConfigurationFile, AMissingFileGivesAnEmptyListAndOnlyTheGeneralSection)
{
    std::vector<DeviceConfiguration> seen;
    const std::string written = roundTrip(&seen);
    EXPECT_TRUE(seen.empty());
    // The checksum is computed on a copy of the current store, so the shared store is left
    // untouched.
    EXPECT_EQ(written, "[general]\nuser = admin\nchecksum = " +
                           credentials::CCredentialStore(credentials::credentialStore()).computeChecksum() +
                           "\n");
}

TEST_F(ConfigurationFile, SectionsBeyondTheCapacityAreDropped)
{
    std::string text;
    // kCapacity + 3 sections numbered from 0. The checks on device-255 and device-256 expect
    // kCapacity to be 256.
    for (unsigned i = 0; i < CDeviceManager::kCapacity + 3; ++i)
        text += "[device-" + std::to_string(i) + "]\nfactory_number = " + std::to_string(1000 + i) + "\n";
    devicetest::writeFile(path(), text);
    std::vector<DeviceConfiguration> seen;
    const std::string written = roundTrip(&seen);
    EXPECT_EQ(seen.size(), CDeviceManager::kCapacity);
    EXPECT_NE(written.find("[device-255]"), std::string::npos);
    EXPECT_EQ(written.find("[device-256]"), std::string::npos);
    // What was dropped is kept: the file as it was, once.
    const auto backups = devicetest::backupsIn(dir_.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(devicetest::readFile(backups[0].string()), text);
    // A second start reads the trimmed file, so no new backup is made.
    roundTrip();
    EXPECT_EQ(devicetest::backupsIn(dir_.path()).size(), 1u) << "nothing more was lost";
}

TEST_F(ConfigurationFile, AFileThatCannotBeReadFailsTheStartAndIsNeverReplaced)
{
    // A directory in the file's place opens but cannot be read (EISDIR), like an I/O error.
    std::filesystem::create_directory(path());
    devicetest::writeFile(path() + "/inside", "kept");
    {
        CDeviceManager manager;
        manager.setWorkDirectory(dir_.path().string());
        manager.setBroadcastTarget(htonl(INADDR_LOOPBACK), htons(9));
        EXPECT_FALSE(manager.start());
        // The failed start reports the read error through lastError.
        EXPECT_EQ(platform::lastError(), uint32_t(EISDIR));
    }
    EXPECT_TRUE(std::filesystem::is_directory(path()));
    EXPECT_EQ(devicetest::readFile(path() + "/inside"), "kept");
    EXPECT_EQ(devicetest::filesBesideTheLock(dir_.path()), 1u) << "no backup and no temporary file";
}

}  // namespace
