// The device list changed from the command line: the file it leaves, the sealed key, the
// working directory's lock and the refusals, with the program itself.
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/http_test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunBound = 60s;
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr const char *kPassword = "list-secret";
constexpr const char *kLockFile = "lanlocator.lock";

class DeviceList : public ::testing::Test {
protected:
    std::string config() const { return dir_.file(CDeviceManager::kConfigFileName); }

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
                                         dir_.path().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        devicetest::ChildOptions options;
        // The first of a name counts.
        options.environment = std::move(environment);
        options.environment.insert(options.environment.end(),
                                   {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)});
        if (!input.empty()) {
            options.input = dir_.file("stdin");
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

    devicetest::TempDir dir_;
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

// Root changing the list of a service that runs as another user leaves the file that user's.
TEST_F(DeviceList, RootChangingAnotherUsersListLeavesTheFileTheirs)
{
    if (!devicetest::runningAsRoot())
        GTEST_SKIP() << "giving a file to another user needs root";
    addTwo();
    devicetest::handToUnprivileged(dir_.path());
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
    // The lock file root makes is the service's too, or the service could not record itself.
    std::filesystem::remove(dir_.file(kLockFile));
    ASSERT_EQ(run({"--set-device", "Alpha", "timeout=8"}).code, kExitDone);
    struct stat lock {};
    ASSERT_EQ(::stat(dir_.file(kLockFile).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_uid, before.st_uid);
}

// A write that fails is told and leaves the old file; the run ends with 1.
TEST_F(DeviceList, AWriteThatFailsLeavesTheOldFile)
{
    addTwo();
    if (devicetest::runningAsRoot())
        devicetest::handToUnprivileged(dir_.path());
    const std::string before = devicetest::readFile(config());
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)};
    options.unprivileged = true;
    devicetest::ChildProcess child({devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                    dir_.path().string(), "--remove-device", "Alpha"},
                                   options);
    const int code = child.wait(kRunBound);
    ::chmod(dir_.path().c_str(), 0700);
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

// What a locator run of these tests is given: English, and the login's password.
devicetest::ChildOptions loggedIn()
{
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "LANLOCATOR_PASSWORD=" + std::string(kPassword)};
    return options;
}

// A watcher (--console --json) polling the simulator's devices, with its pages on a free port.
class Watcher {
public:
    Watcher(const std::string &directory, uint16_t devicePort)
        : process_({devicetest::binDirectory() + "/lanlocator", "--console", "--json", "--workdir", directory,
                    "--broadcast", "127.0.0.1:" + std::to_string(devicePort), "--http", "0"},
                   loggedIn())
    {
    }

    devicetest::ChildProcess &process() { return process_; }

    bool online(std::initializer_list<const char *> names) const
    {
        const auto states = devicetest::statesByDevice(devicetest::parseLines(process_.output()));
        return std::all_of(names.begin(), names.end(), [&](const char *name) {
            return states.count(name) && states.at(name).back() == kStateOnline;
        });
    }

    // Whether the device, once online, stayed online to the end.
    bool neverLeftOnline(const char *name) const
    {
        const auto states = devicetest::statesByDevice(devicetest::parseLines(process_.output()));
        if (!states.count(name))
            return false;
        const std::vector<int> &trail = states.at(name);
        const auto first = std::find(trail.begin(), trail.end(), kStateOnline);
        return first != trail.end() &&
               std::all_of(first, trail.end(), [](int s) { return s == kStateOnline; });
    }

    uint16_t httpPort() const
    {
        const std::regex serving("serving metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics");
        std::smatch match;
        const std::string output = process_.output();
        return std::regex_search(output, match, serving) ? uint16_t(std::stoul(match[1].str())) : 0;
    }

    // The device's state-change counter as /metrics serves it; -1 when it is not there.
    long stateChanges(const std::string &device) const
    {
        const httptest::HttpReply reply = httptest::get(httpPort(), "/metrics");
        const std::regex line("\nlanlocator_device_state_changes_total\\{device=\"" + device +
                              "\"[^}]*\\} ([0-9]+)");
        std::smatch match;
        return std::regex_search(reply.body, match, line) ? std::stol(match[1].str()) : -1;
    }

private:
    devicetest::ChildProcess process_;
};

std::string autologOf(const std::filesystem::path &directory, const std::string &device)
{
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().starts_with(device + "_"))
            return devicetest::readFile(entry.path().string());
    return {};
}

// Alpha and Beta (with autolog files) and Delta in the file, the simulator playing them and
// Gamma, and a watcher that has seen the three online.
class DeviceListBesideAWatcher : public DeviceList {
protected:
    void SetUp() override
    {
        devicetest::writeFile(config(),
                              section("Alpha", 301, "autolog = yes\n") +
                                  section("Beta", 302, "autolog = yes\n").replace(1, 10, "[device-1]") +
                                  section("Delta", 304).replace(1, 10, "[device-2]"));
        simulator_ = std::make_unique<devicetest::Simulator>(
            std::vector<std::string>{"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--device", "0x5101:304", "--fast-restart", "--quiet"});
        ASSERT_NE(simulator_->port(), 0) << simulator_->process().output();
        watcher_ = std::make_unique<Watcher>(dir_.path().string(), simulator_->port());
        ASSERT_TRUE(devicetest::waitUntil(
            [&] {
                return watcher_->online({"Alpha", "Beta", "Delta"});
            },
            kRunBound))
            << watcher_->process().output();
    }

    // Once the watcher said it reread the list with `summary`, and Gamma came online.
    bool tookIn(const std::string &summary) const
    {
        return devicetest::waitUntil(
                   [&] { return watcher_->process().output().find(summary) != std::string::npos; },
                   kRunBound) &&
               devicetest::waitUntil([&] { return watcher_->online({"Gamma"}); }, kRunBound);
    }

    std::unique_ptr<devicetest::Simulator> simulator_;
    std::unique_ptr<Watcher> watcher_;
};

// SIGHUP while polling goes on: the device that stayed as it was never leaves online and keeps
// its event log, the changed one keeps its log too, the new one comes online, the one that
// went is dropped.
TEST_F(DeviceListBesideAWatcher, RereadsTheListOnSighupWithoutLosingTheDevicesThatStayed)
{
    Watcher &watcher = *watcher_;
    ASSERT_EQ(filesStartingWith(dir_.path(), "Alpha_"), 1u);
    ASSERT_EQ(filesStartingWith(dir_.path(), "Beta_"), 1u);

    // Alpha as it was, Beta with another time-out, Delta gone, Gamma new; the login stays.
    const std::string written = devicetest::readFile(config());
    const std::string general = written.substr(0, written.find("\n["));
    devicetest::writeFile(
        config(), general + "\n" + section("Alpha", 301, "autolog = yes\n") +
                      section("Beta", 302, "autolog = yes\ntimeout = 1\n").replace(1, 10, "[device-1]") +
                      section("Gamma", 303).replace(1, 10, "[device-2]"));
    watcher.process().signal(SIGHUP);
    ASSERT_TRUE(tookIn("3 devices, 1 added, 1 changed, 1 removed")) << watcher.process().output();
    watcher.process().signal(SIGINT);
    ASSERT_EQ(watcher.process().wait(kRunBound), 0) << watcher.process().output();

    const std::string output = watcher.process().output();
    EXPECT_TRUE(watcher.neverLeftOnline("Alpha")) << output;
    EXPECT_TRUE(watcher.neverLeftOnline("Beta")) << output;
    // The same records: their autolog files go on, and the change is in Beta's log.
    EXPECT_EQ(filesStartingWith(dir_.path(), "Alpha_"), 1u);
    EXPECT_EQ(filesStartingWith(dir_.path(), "Beta_"), 1u);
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

// A reread that cannot read the file tells why on standard error and keeps the running list:
// the devices stay online and the run ends as well as ever.
TEST_F(DeviceListBesideAWatcher, ARereadThatCannotReadTheFileSaysWhyAndKeepsTheList)
{
    Watcher &watcher = *watcher_;
    // There but unreadable, root or not: a directory in its place.
    const std::string saved = config() + ".saved";
    ASSERT_EQ(::rename(config().c_str(), saved.c_str()), 0);
    ASSERT_EQ(::mkdir(config().c_str(), 0700), 0);
    watcher.process().signal(SIGHUP);
    const std::string told = "lanlocator: error: " + config() +
                             " cannot be reread: " + std::strerror(EISDIR) +
                             "; the device list stays as it was\n";
    const bool wasTold = devicetest::waitUntil(
        [&] { return watcher.process().output().find(told) != std::string::npos; }, kRunBound);
    ASSERT_EQ(::rmdir(config().c_str()), 0);
    ASSERT_EQ(::rename(saved.c_str(), config().c_str()), 0);
    ASSERT_TRUE(wasTold) << watcher.process().output();

    watcher.process().signal(SIGINT);
    ASSERT_EQ(watcher.process().wait(kRunBound), 0) << watcher.process().output();
    const std::string output = watcher.process().output();
    for (const char *name : {"Alpha", "Beta", "Delta"})
        EXPECT_TRUE(watcher.neverLeftOnline(name)) << name << '\n' << output;
    EXPECT_EQ(output.find("lanlocator: reread "), std::string::npos) << "no reread took place";
    EXPECT_EQ(valueOf("Delta", "factory_number"), "304");
}

// The flow of a site: the list changed from the command line while the service runs, then
// the service told to reread it. Each change is saved at once and names the watcher; the
// watcher writes nothing over them, and on SIGHUP takes them in while the devices that stayed
// keep their sessions, counters and event logs.
TEST_F(DeviceListBesideAWatcher, ChangesBesideItAreKeptAndTakenInWhenItIsTold)
{
    Watcher &watcher = *watcher_;
    ASSERT_NE(watcher.httpPort(), 0) << watcher.process().output();
    const long alphaChanges = watcher.stateChanges("Alpha");
    const long betaChanges = watcher.stateChanges("Beta");
    ASSERT_GT(alphaChanges, 0);
    ASSERT_GT(betaChanges, 0);
    const std::string alphaLog = autologOf(dir_.path(), "Alpha");
    ASSERT_FALSE(alphaLog.empty());

    const std::string pid = std::to_string(watcher.process().pid());
    const Run added = run({"--add-device", "name=Gamma", "model=QV-5100/QV-5120", "factory=303"});
    ASSERT_EQ(added.code, kExitDone) << added.output;
    EXPECT_NE(added.output.find("The locator watching this directory (process " + pid + ")"),
              std::string::npos)
        << added.output;
    EXPECT_NE(added.output.find("systemctl reload lanlocator, or kill -HUP " + pid), std::string::npos)
        << added.output;
    const Run changed = run({"--set-device", "Beta", "timeout=1"});
    ASSERT_EQ(changed.code, kExitDone) << changed.output;
    EXPECT_EQ(valueOf("Gamma", "factory_number"), "303") << "the first change stays beside the second";
    const Run names = run({"--list-device-names"});
    EXPECT_EQ(names.output, "Alpha\nBeta\nDelta\nGamma\n");
    // The last change tells the watcher itself.
    const Run removed = run({"--remove-device", "Delta", "--reload"});
    ASSERT_EQ(removed.code, kExitDone) << removed.output;
    EXPECT_NE(removed.output.find("(process " + pid + ") was told to reread the list."), std::string::npos)
        << removed.output;

    ASSERT_TRUE(tookIn("3 devices, 1 added, 1 changed, 1 removed")) << watcher.process().output();
    // The same records: counters and event logs go on from where they were.
    EXPECT_EQ(watcher.stateChanges("Alpha"), alphaChanges);
    EXPECT_EQ(watcher.stateChanges("Beta"), betaChanges);
    EXPECT_EQ(watcher.stateChanges("Delta"), -1);
    EXPECT_TRUE(autologOf(dir_.path(), "Alpha").starts_with(alphaLog));
    EXPECT_EQ(filesStartingWith(dir_.path(), "Alpha_"), 1u);

    watcher.process().signal(SIGINT);
    ASSERT_EQ(watcher.process().wait(kRunBound), 0) << watcher.process().output();
    EXPECT_TRUE(watcher.neverLeftOnline("Alpha")) << watcher.process().output();
    EXPECT_TRUE(watcher.neverLeftOnline("Beta")) << watcher.process().output();
    EXPECT_EQ(valueOf("Beta", "timeout"), "1");
    EXPECT_EQ(valueOf("Gamma", "factory_number"), "303");
    EXPECT_FALSE(valueOf("Delta", "name"));
}

// A watcher that is never told still writes at its end (and at a reload): it takes in the
// change made beside it first, and loses nothing of its own either (the addresses it learnt).
TEST_F(DeviceListBesideAWatcher, ItsOwnWriteAfterAChangeBesideItLosesNothing)
{
    Watcher &watcher = *watcher_;
    const Run added =
        run({"--add-device", "name=Gamma", "model=QV-5100/QV-5120", "factory=303", "timeout=7"});
    ASSERT_EQ(added.code, kExitDone) << added.output;
    watcher.process().signal(SIGINT);
    ASSERT_EQ(watcher.process().wait(kRunBound), 0) << watcher.process().output();
    EXPECT_EQ(valueOf("Gamma", "timeout"), "7") << devicetest::readFile(config());
    EXPECT_EQ(valueOf("Alpha", "lastip"), "127.0.0.1") << devicetest::readFile(config());
}

// A window writes its own list whenever it changes, so nothing changes the file beside it; a
// listing shows the file as saved. What holds the directory is taken from what it recorded,
// and only when the kernel names the same process: otherwise it is not known, and refused.
TEST_F(DeviceList, BesideAWindowOrAnUnknownHolderAChangeIsRefusedAndTheListIsShown)
{
    addTwo();
    const std::string before = devicetest::readFile(config());
    const std::filesystem::path runtime = dir_.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    devicetest::ChildOptions options;
    options.environment = {"LANGUAGE=en", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string(),
                           "XDG_CONFIG_HOME=" + (dir_.path() / "config").string()};
    {
        devicetest::ChildProcess window(
            {devicetest::binDirectory() + "/lanlocator", "--workdir", dir_.path().string()}, options);
        const std::string record = "window " + std::to_string(window.pid()) + "\n";
        ASSERT_TRUE(devicetest::waitUntil(
            [&] { return devicetest::readFile(dir_.file(kLockFile)) == record; }, kRunBound))
            << window.output();
        const Run refused = run({"--remove-device", "Alpha", "--reload"});
        EXPECT_EQ(refused.code, kExitRefused);
        EXPECT_NE(refused.output.find("The locator window (process " + std::to_string(window.pid()) +
                                      ") is using the working directory"),
                  std::string::npos)
            << refused.output;
        const Run listed = run({"--list-devices"});
        EXPECT_EQ(listed.code, kExitDone) << listed.output;
        EXPECT_NE(listed.output.find("Beta node"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("This is the list as saved in"), std::string::npos) << listed.output;
        window.signal(SIGKILL);
        window.wait(kRunBound);
    }
    EXPECT_EQ(devicetest::readFile(config()), before);

    // This process holds the directory, with no record of its own or a record of another.
    const struct {
        const char *record;
        const char *says;
    } holders[] = {
        {"", "no record"},
        {"console 1\n", "a record naming another process"},
    };
    for (const auto &h : holders) {
        devicetest::writeFile(dir_.file(kLockFile), h.record);
        const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const Run refused = run({"--set-device", "Alpha", "timeout=3"});
        const Run listed = run({"--list-devices", "--json"});
        ::close(fd);
        EXPECT_EQ(refused.code, kExitRefused) << h.says;
        EXPECT_NE(refused.output.find("Another locator is using the working directory " +
                                      dir_.path().string() + ", and it is not known"),
                  std::string::npos)
            << h.says << '\n'
            << refused.output;
        EXPECT_EQ(listed.code, kExitDone) << h.says << '\n' << listed.output;
        EXPECT_NE(listed.output.find("{\"name\":\"Alpha\""), std::string::npos) << h.says;
        EXPECT_EQ(devicetest::readFile(config()), before) << h.says;
    }
    // Free again: the change is made.
    EXPECT_EQ(run({"--set-device", "Alpha", "timeout=3"}).code, kExitDone);
    EXPECT_EQ(valueOf("Alpha", "timeout"), "3");
}

// Writers beside one another never lose each other's change: commands started together all
// land, and one that finds the edit lock kept past the wait changes nothing and says so.
TEST_F(DeviceList, WritersBesideOneAnotherLoseNothing)
{
    addTwo();
    std::vector<std::unique_ptr<devicetest::ChildProcess>> writers;
    for (unsigned i = 0; i < 4; ++i)
        writers.push_back(std::make_unique<devicetest::ChildProcess>(
            std::vector<std::string>{devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                     dir_.path().string(), "--add-device",
                                     "name=Together " + std::to_string(i), "model=QV-5300",
                                     "factory=" + std::to_string(500 + i)},
            loggedIn()));
    for (auto &writer : writers)
        EXPECT_EQ(writer->wait(kRunBound), kExitDone) << writer->output();
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(valueOf("Together " + std::to_string(i), "factory_number"), std::to_string(500 + i));

    const std::string before = devicetest::readFile(config());
    const int fd = ::open(dir_.file(kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Run r = run({"--remove-device", "Alpha"});
    ::close(fd);
    EXPECT_EQ(r.code, kExitRefused);
    EXPECT_NE(r.output.find("Another program has been changing " + config() + " for more than 10 seconds"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(devicetest::readFile(config()), before);
}

}  // namespace
