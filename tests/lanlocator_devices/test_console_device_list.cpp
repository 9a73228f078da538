// The device list changed from the command line: the file it leaves, the sealed key, the
// working directory's lock and the refusals, with the program itself.
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 60s;
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr const char *kPassword = "list-secret";

class DeviceList : public ::testing::Test {
protected:
    std::string config() const { return dir.file(CDeviceManager::kConfigFileName); }

    struct Run {
        int code;
        std::string output;
    };

    // The program on the test's directory, in English, logged in with kPassword unless the
    // environment says otherwise; `input` is what standard input holds.
    Run run(std::vector<std::string> arguments, const std::string &input = {},
            std::vector<std::string> environment = {}) const
    {
        std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                         dir.path().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        devicetest::ChildOptions options;
        // The first of a name counts.
        options.environment = std::move(environment);
        options.environment.insert(options.environment.end(),
                                   {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)});
        if (!input.empty()) {
            options.input = dir.file("stdin");
            devicetest::writeFile(options.input, input);
        }
        devicetest::ChildProcess child(argv, options);
        const int code = child.wait(kRunBound);
        return {code, child.output()};
    }

    // The value of `key` in the section of the device named `name`; nullopt when there is none.
    std::optional<std::string> valueOf(const std::string &name, const std::string &key) const
    {
        const std::string text = devicetest::readFile(config());
        const size_t at = text.find("\nname = " + name + "\n");
        if (at == std::string::npos)
            return std::nullopt;
        const size_t end = text.find("\n[", at);
        const std::string section = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::regex line("\n" + key + " = ([^\n]*)");
        std::smatch match;
        if (!std::regex_search(section, match, line))
            return std::nullopt;
        return match[1].str();
    }

    // Adds Alpha (with an address) and Beta (with a key from standard input).
    void addTwo()
    {
        const Run alpha = run({"--add-device", "name=Alpha", "model=QV-5120", "factory=301",
                               "address=192.0.2.10", "timeout=5"});
        ASSERT_EQ(alpha.code, kExitDone) << alpha.output;
        const Run beta =
            run({"--add-device", "name=Beta node", "model=QV-5300", "factory=302", "key=-", "enabled=0"},
                "KEYKEYKEYKEYKEYKEYKEY9\n");
        ASSERT_EQ(beta.code, kExitDone) << beta.output;
    }

    devicetest::TempDir dir;
};

TEST_F(DeviceList, AddsChangesAndRemovesDevicesAndTheFileHoldsThem)
{
    addTwo();
    EXPECT_EQ(valueOf("Alpha", "model"), "QV-5100/QV-5120");
    EXPECT_EQ(valueOf("Alpha", "factory_number"), "301");
    EXPECT_EQ(valueOf("Alpha", "ip"), "192.0.2.10");
    EXPECT_EQ(valueOf("Alpha", "timeout"), "5");
    EXPECT_EQ(valueOf("Alpha", "enabled"), "yes");
    EXPECT_EQ(valueOf("Beta node", "model"), "QV-5300");
    EXPECT_EQ(valueOf("Beta node", "enabled"), "no");
    EXPECT_EQ(valueOf("Beta node", "ip"), "");

    // The key is sealed as the window seals it: it opens under the login's password only.
    const std::optional<std::string> sealed = valueOf("Beta node", "key");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 64u);
    EXPECT_EQ(sealed->find("KEYKEY"), std::string::npos);
    credentials::CCredentialStore store;
    store.setCredentials("admin", kPassword);
    EXPECT_EQ(store.unsealDeviceKey(*sealed), "KEYKEYKEYKEYKEYKEYKEY9");
    store.setCredentials("admin", "another");
    EXPECT_FALSE(store.unsealDeviceKey(*sealed));

    const Run list = run({"--list-devices", "--json"});
    ASSERT_EQ(list.code, kExitDone) << list.output;
    EXPECT_NE(list.output.find(
                  "{\"name\":\"Alpha\",\"id\":\"E314012D\",\"model\":\"QV-5100/QV-5120\",\"factory\":301,"
                  "\"address\":\"192.0.2.10\",\"port\":22333,\"timeout\":5,\"enabled\":1}\n"),
              std::string::npos)
        << list.output;
    EXPECT_EQ(list.output.find("KEYKEY"), std::string::npos) << list.output;

    // By name and by identifier; only the fields given change.
    const Run byName = run({"--set-device", "Alpha", "address=", "enabled=0", "name=Alpha prime"});
    ASSERT_EQ(byName.code, kExitDone) << byName.output;
    EXPECT_EQ(valueOf("Alpha prime", "ip"), "");
    EXPECT_EQ(valueOf("Alpha prime", "enabled"), "no");
    EXPECT_EQ(valueOf("Alpha prime", "timeout"), "5");
    const Run byId = run({"--set-device", "0xe31c012e", "factory=303"});
    ASSERT_EQ(byId.code, kExitDone) << byId.output;
    EXPECT_EQ(valueOf("Beta node", "factory_number"), "303");
    // A change that leaves the key alone keeps it.
    store.setCredentials("admin", kPassword);
    EXPECT_EQ(store.unsealDeviceKey(valueOf("Beta node", "key").value_or("")), "KEYKEYKEYKEYKEYKEYKEY9");

    const Run removed = run({"--remove-device", "Alpha prime"});
    ASSERT_EQ(removed.code, kExitDone) << removed.output;
    EXPECT_FALSE(valueOf("Alpha prime", "name"));
    const Run names = run({"--list-device-names"}, {}, {"LANLOCATOR_PASSWORD="});
    EXPECT_EQ(names.code, kExitDone);
    EXPECT_EQ(names.output, "Beta node\n");
}

// Every refusal names its reason and leaves the file byte for byte as it was.
TEST_F(DeviceList, RefusalsLeaveTheFileAsItWas)
{
    addTwo();
    std::vector<std::string> full;
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int code;
        std::string says;
    };
    const std::string longName(64, 'n');
    const Case cases[] = {
        {{"--add-device", "name=" + longName, "model=QV-5300", "factory=9"},
         "",
         kExitRefused,
         "1 to 63 bytes"},
        {{"--add-device", "name= padded", "model=QV-5300", "factory=9"}, "", kExitRefused, "1 to 63 bytes"},
        {{"--add-device", "name=Alpha", "model=QV-5300", "factory=9"},
         "",
         kExitRefused,
         "A device named Alpha is already in the list."},
        {{"--add-device", "name=Twin", "model=QV-5100", "factory=301"},
         "",
         kExitRefused,
         "The device would duplicate Alpha"},
        {{"--add-device", "name=Twin", "model=QV-5300", "factory=9", "address=192.0.2.10"},
         "",
         kExitRefused,
         "The device would duplicate Alpha"},
        {{"--add-device", "name=X", "model=QV-9999", "factory=9"},
         "",
         kExitRefused,
         "QV-9999 is not a model the locator offers; the models are QV-5100/QV-5120, QV-5200/QV-5240, "
         "QV-5300."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=0"},
         "",
         kExitRefused,
         "from 1 to 4294967295, not 0."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=4294967296"},
         "",
         kExitRefused,
         "not 4294967296."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "address=10.0.0"},
         "",
         kExitRefused,
         "Type an IPv4 address such as 192.168.1.20"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "address=10.0.0.256"},
         "",
         kExitRefused,
         "Type an IPv4 address such as 192.168.1.20"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "address=0.0.0.0"},
         "",
         kExitRefused,
         "0.0.0.0 is not a device's address"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "address=255.255.255.255"},
         "",
         kExitRefused,
         "255.255.255.255 is not a device's address"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "port=70000"},
         "",
         kExitRefused,
         "from 1 to 65535, not 70000."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "port=22334"},
         "",
         kExitRefused,
         "keeps no port but 22333"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "timeout=86401"},
         "",
         kExitRefused,
         "from 1 to 86400, not 86401."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "enabled=yes"},
         "",
         kExitRefused,
         "Enabled must be 0 or 1, not yes."},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "key=-"},
         "KEY-OF-TWENTY-THREE-CHS\n",
         kExitRefused,
         "The device key must hold 1 to 22 characters"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "key=-"},
         "",
         kExitRefused,
         "The device key must hold 1 to 22 characters"},
        {{"--set-device", "Nobody", "timeout=4"}, "", kExitRefused, "No device is named Nobody"},
        {{"--set-device", "Beta node", "name=Alpha"}, "", kExitRefused, "A device named Alpha is already"},
        {{"--remove-device", "E3140999"}, "", kExitRefused, "No device is named E3140999"},
        {{"--add-device", "name=X", "model=QV-5300"}, "", kExitUsage, "--add-device needs factory="},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "colour=red"},
         "",
         kExitUsage,
         "'colour=red' is not FIELD=VALUE"},
        {{"--add-device", "name=X", "name=Y", "model=QV-5300", "factory=9"}, "", kExitUsage, "given twice"},
        {{"--add-device", "name=X", "model=QV-5300", "factory=9", "key=SECRET"},
         "",
         kExitUsage,
         "key= takes only '-'"},
        {{"--set-device", "Alpha"}, "", kExitUsage, "--set-device needs at least one FIELD=VALUE"},
        {{"--remove-device", "Alpha", "--duration", "5"}, "", kExitUsage, "cannot be combined"},
    };
    const std::string before = devicetest::readFile(config());
    for (const Case &c : cases) {
        const Run r = run(c.arguments, c.input);
        EXPECT_EQ(r.code, c.code) << c.says << '\n' << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.says << '\n' << r.output;
        EXPECT_EQ(devicetest::readFile(config()), before) << c.says;
    }

    // A wrong password changes nothing either.
    const Run wrong = run({"--remove-device", "Alpha"}, {}, {"LANLOCATOR_PASSWORD=wrong"});
    EXPECT_EQ(wrong.code, kExitRefused) << wrong.output;
    EXPECT_NE(wrong.output.find("Wrong user name or password."), std::string::npos) << wrong.output;
    EXPECT_EQ(devicetest::readFile(config()), before);
}

TEST_F(DeviceList, TheTextsComeFromTheLocaleBundle)
{
    addTwo();
    const Run r =
        run({"--add-device", "name=X", "model=QV-5300", "factory=9", "address=1.2.3"}, {}, {"LANGUAGE=ru"});
    EXPECT_EQ(r.code, kExitRefused);
    EXPECT_NE(r.output.find("Введите IPv4-адрес, например 192.168.1.20"), std::string::npos) << r.output;
}

TEST_F(DeviceList, AFullListRefusesTheNextDevice)
{
    std::string text;
    for (int i = 0; i < int(CDeviceManager::kCapacity); ++i)
        text += "[device-" + std::to_string(i) + "]\nname = D" + std::to_string(i) +
                "\nfactory_number = " + std::to_string(1000 + i) + "\nenabled = no\n";
    devicetest::writeFile(config(), text);
    const Run first = run({"--list-devices"});  // the login sets the password
    ASSERT_EQ(first.code, kExitDone) << first.output;
    const std::string before = devicetest::readFile(config());
    const Run r = run({"--add-device", "name=One more", "model=QV-5300", "factory=9"});
    EXPECT_EQ(r.code, kExitRefused);
    EXPECT_NE(r.output.find("The device list is full: the locator keeps at most 256 devices."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(devicetest::readFile(config()), before);
}

// The lock holds as for the window: a change while another locator runs on the directory
// would be overwritten by it, so it is refused.
TEST_F(DeviceList, AChangeWhileAnotherLocatorUsesTheDirectoryIsRefused)
{
    addTwo();
    const std::string before = devicetest::readFile(config());
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)};
    devicetest::ChildProcess watcher({devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                      dir.path().string(), "--broadcast", "127.0.0.1:9", "--duration", "60"},
                                     options);
    ASSERT_TRUE(
        devicetest::waitUntil([&] { return watcher.output().find("Alpha") != std::string::npos; }, kRunBound))
        << watcher.output();
    const Run r = run({"--remove-device", "Alpha"});
    EXPECT_EQ(r.code, kExitRefused);
    EXPECT_NE(r.output.find("another locator is using the working directory"), std::string::npos) << r.output;
    // The names need no lock.
    const Run names = run({"--list-device-names"});
    EXPECT_EQ(names.code, kExitDone);
    EXPECT_EQ(names.output, "Alpha\nBeta node\n");
    watcher.signal(SIGINT);
    EXPECT_EQ(watcher.wait(kRunBound), 0) << watcher.output();
    EXPECT_NE(devicetest::readFile(config()).find("name = Alpha\n"), std::string::npos);
}

// Root changing the list of a service that runs as another user leaves the file that user's.
TEST_F(DeviceList, RootChangingAnotherUsersListLeavesTheFileTheirs)
{
    if (!devicetest::runningAsRoot())
        GTEST_SKIP() << "giving a file to another user needs root";
    addTwo();
    devicetest::handToUnprivileged(dir.path());
    struct stat before {};
    ASSERT_EQ(::stat(config().c_str(), &before), 0);
    ASSERT_NE(before.st_uid, 0u);
    const Run r = run({"--set-device", "Alpha", "timeout=9"});
    ASSERT_EQ(r.code, kExitDone) << r.output;
    EXPECT_EQ(valueOf("Alpha", "timeout"), "9");
    struct stat after {};
    ASSERT_EQ(::stat(config().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

// A write that fails is told and leaves the old file; the run ends with 1.
TEST_F(DeviceList, AWriteThatFailsLeavesTheOldFile)
{
    addTwo();
    if (devicetest::runningAsRoot())
        devicetest::handToUnprivileged(dir.path());
    const std::string before = devicetest::readFile(config());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)};
    options.unprivileged = true;
    devicetest::ChildProcess child({devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                    dir.path().string(), "--remove-device", "Alpha"},
                                   options);
    const int code = child.wait(kRunBound);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(code, kExitRefused) << child.output();
    EXPECT_NE(child.output().find("The device list could not be saved in"), std::string::npos)
        << child.output();
    EXPECT_EQ(devicetest::readFile(config()), before);
}

}  // namespace

namespace {

// Files of the directory whose names begin with `prefix`.
size_t filesStartingWith(const std::filesystem::path &directory, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        n += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    return n;
}

std::string section(const std::string &name, unsigned factory, const std::string &extra = {})
{
    return "\n[device-9]\nname = " + name + "\nfactory_number = " + std::to_string(factory) + "\n" + extra;
}

// SIGHUP while polling goes on: the device that stayed as it was never leaves online and keeps
// its event log, the changed one keeps its log too, the new one comes online, the one that
// went is dropped.
TEST_F(DeviceList, AWatcherRereadsTheListOnSighupWithoutLosingTheDevicesThatStayed)
{
    devicetest::writeFile(config(), section("Alpha", 301, "autolog = yes\n") +
                                        section("Beta", 302, "autolog = yes\n").replace(1, 10, "[device-1]") +
                                        section("Delta", 304).replace(1, 10, "[device-2]"));
    devicetest::Simulator simulator({"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--device", "0x5101:304", "--fast-restart", "--quiet"});
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)};
    devicetest::ChildProcess watcher({devicetest::binDirectory() + "/lanlocator", "--console", "--json",
                                      "--workdir", dir.path().string(), "--broadcast",
                                      "127.0.0.1:" + std::to_string(simulator.port())},
                                     options);
    auto online = [&](std::initializer_list<const char *> names) {
        const auto states = devicetest::statesByDevice(devicetest::parseLines(watcher.output()));
        return std::all_of(names.begin(), names.end(), [&](const char *name) {
            return states.count(name) && states.at(name).back() == kStateOnline;
        });
    };
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            return online({"Alpha", "Beta", "Delta"});
        },
        kRunBound))
        << watcher.output();
    ASSERT_EQ(filesStartingWith(dir.path(), "Alpha_"), 1u);
    ASSERT_EQ(filesStartingWith(dir.path(), "Beta_"), 1u);

    // Alpha as it was, Beta with another time-out, Delta gone, Gamma new; the login stays.
    const std::string written = devicetest::readFile(config());
    const std::string general = written.substr(0, written.find("\n["));
    devicetest::writeFile(
        config(), general + "\n" + section("Alpha", 301, "autolog = yes\n") +
                      section("Beta", 302, "autolog = yes\ntimeout = 1\n").replace(1, 10, "[device-1]") +
                      section("Gamma", 303).replace(1, 10, "[device-2]"));
    watcher.signal(SIGHUP);
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            return watcher.output().find("3 devices, 1 added, 1 changed, 1 removed") != std::string::npos;
        },
        kRunBound))
        << watcher.output();
    ASSERT_TRUE(devicetest::waitUntil([&] { return online({"Gamma"}); }, kRunBound)) << watcher.output();
    watcher.signal(SIGINT);
    ASSERT_EQ(watcher.wait(kRunBound), 0) << watcher.output();

    const std::string output = watcher.output();
    const auto states = devicetest::statesByDevice(devicetest::parseLines(output));
    for (const char *name : {"Alpha", "Beta"}) {
        const std::vector<int> &trail = states.at(name);
        const auto first = std::find(trail.begin(), trail.end(), kStateOnline);
        EXPECT_TRUE(std::all_of(first, trail.end(), [](int s) { return s == kStateOnline; })) << name << '\n'
                                                                                              << output;
    }
    // The same records: their autolog files go on, and the change is in Beta's log.
    EXPECT_EQ(filesStartingWith(dir.path(), "Alpha_"), 1u);
    EXPECT_EQ(filesStartingWith(dir.path(), "Beta_"), 1u);
    EXPECT_NE(output.find("{\"device\":\"Beta\",\"event\":\"log\""), std::string::npos);
    EXPECT_NE(output.find("The device configuration has been changed."), std::string::npos) << output;
    EXPECT_EQ(
        output.find("\"device\":\"Alpha\",\"event\":\"log\",\"state\":4,\"code\":\"I\",\"text\":\"The device "
                    "configuration has been changed."),
        std::string::npos)
        << output;
    EXPECT_EQ(valueOf("Beta", "timeout"), "1");
    EXPECT_EQ(valueOf("Gamma", "factory_number"), "303");
    EXPECT_FALSE(valueOf("Delta", "name"));
}

}  // namespace
