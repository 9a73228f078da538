/*
 * Builds a switched network out of Linux network namespaces and checks, end to end, that the
 * lanlocator binary finds a simulated device by broadcast and then by unicast. It also checks that
 * the locator follows the device's link going down and up. SetUp joins a bridge namespace to each
 * host namespace with a veth pair, the test starts simulator and locator processes inside them
 * through inHost, and TearDown deletes every namespace. Progress is read from two outputs: the
 * locator's JSON state lines for each device, and the "rx " lines the bystander simulator prints.
 */
#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "zncp_lib/device_identity.h"
#include "zncp_lib/device_mac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Upper bound for every wait in the test, including each state change and the locator's exit after
// SIGINT.
constexpr auto kStateBound = 60s;
constexpr auto kQuietSpell = 4s;  // several poll periods of a 1 s device
constexpr uint32_t kModel = 0x5101;
constexpr uint32_t kFactory = 401;
constexpr const char *kSubnet = "198.18.0.";

// Returns std::system's status with all output discarded, so only zero means success; SetUp chains
// these with && so the first failure stops the build.
int run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Returns the command's whole standard output, or an empty string when popen fails, so a later
// find simply finds nothing.
std::string capture(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

// Overlapping matches count too, because the search resumes one past each match: "aaa" holds "aa"
// twice.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Three hosts on one switch, each in its own network namespace: the locator, a device
// whose interface carries the MAC derived from its identifier, and a bystander that
// only listens on the device port, so it sees broadcasts but never unicast.
class LocatorNamespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces";
        if (run("ip -V") != 0)
            GTEST_SKIP() << "needs iproute2";
        // The process id in every namespace name keeps concurrent runs apart, and the teardown
        // before building removes namespaces of the same names left from an earlier run.
        const std::string p = std::to_string(getpid());
        sw_ = "lls" + p;
        hosts_ = {"lll" + p, "lld" + p, "llb" + p};
        teardown();
        // The device host's interface must carry exactly the MAC derived from the model and
        // factory number, so the neighbour check later can find it.
        const std::string mac = macText(zncp::deviceMac(zncp::deviceIdentifier(kModel, kFactory)));
        bool ok = run("ip netns add " + sw_) == 0 &&
                  run("ip netns exec " + sw_ + " ip link add br0 type bridge") == 0 &&
                  run("ip netns exec " + sw_ + " ip link set br0 up") == 0;
        // Host i gets veth0 in its own namespace and its peer pi on the bridge, at
        // 198.18.0.(i+1)/24; only host 1, the device, has its MAC overridden.
        for (size_t i = 0; ok && i < hosts_.size(); ++i) {
            const std::string &h = hosts_[i];
            const std::string port = "p" + std::to_string(i);
            ok =
                run("ip netns add " + h) == 0 &&
                run("ip link add veth0 netns " + h + " type veth peer name " + port + " netns " + sw_) == 0 &&
                run("ip netns exec " + sw_ + " ip link set " + port + " master br0 up") == 0 &&
                (i != 1 || run("ip netns exec " + h + " ip link set veth0 address " + mac) == 0) &&
                run("ip netns exec " + h + " ip addr add " + address(i) + "/24 dev veth0") == 0 &&
                run("ip netns exec " + h + " ip link set lo up") == 0 &&
                run("ip netns exec " + h + " ip link set veth0 up") == 0;
        }
        // The limited broadcast leaves by the default route.
        ok = ok && run("ip netns exec " + hosts_[0] + " ip route add default dev veth0") == 0;
        ASSERT_TRUE(ok) << "cannot build the test network";
    }

    void TearDown() override { teardown(); }

    void teardown()
    {
        for (const std::string &h : hosts_)
            run("ip netns del " + h);
        if (!sw_.empty())
            run("ip netns del " + sw_);
    }

    static std::string address(size_t host) { return kSubnet + std::to_string(host + 1); }
    static std::string macText(const zncp::MacAddress &mac)
    {
        // Six colon-separated lowercase hex pairs, 17 characters plus the terminator; the
        // neighbour check searches ip's output for this exact text.
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        return text;
    }
    // Prefix for a child's argv that runs it inside the given host's namespace.
    std::vector<std::string> inHost(size_t host) const { return {"ip", "netns", "exec", hosts_[host]}; }

    std::string sw_;
    std::vector<std::string> hosts_;  // locator, device, bystander
    devicetest::TempDir dir_;
};

TEST_F(LocatorNamespaces, FindsTheDeviceByBroadcastThenUnicastAndFollowsItsLink)
{
    devicetest::Simulator device({"--device", "0x5101:" + std::to_string(kFactory), "--quiet"},
                                 "0.0.0.0:22333", inHost(1));
    devicetest::Simulator bystander({"--id", "E3FFFFFF"}, "0.0.0.0:22333", inHost(2));
    ASSERT_NE(device.port(), 0) << device.process().output();
    ASSERT_NE(bystander.port(), 0) << bystander.process().output();

    // The configured device has a factory number and a one-second timeout but no address line.
    devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName),
                          "[device-0]\nname = Far node\nfactory_number = " + std::to_string(kFactory) +
                              "\ntimeout = 1\n");
    std::vector<std::string> argv = inHost(0);
    for (const std::string &a : {devicetest::binDirectory() + "/lanlocator", std::string("--console"),
                                 std::string("--json"), std::string("--workdir"), dir_.path().string()})
        argv.push_back(a);
    devicetest::ChildProcess locator(argv, {"LANLOCATOR_PASSWORD=netns"});
    // Last state the locator reported for "Far node", or -1 before any line names it.
    auto lastState = [&] {
        const auto states = devicetest::statesByDevice(devicetest::parseLines(locator.output()));
        return states.count("Far node") ? states.at("Far node").back() : -1;
    };

    ASSERT_TRUE(devicetest::waitUntil([&] { return lastState() == kStateOnline; }, kStateBound))
        << locator.output();
    // The bystander never gets unicast, so any rx line it has printed by now came from a
    // broadcast.
    const size_t broadcasts = count(bystander.process().output(), "rx ");
    EXPECT_GT(broadcasts, 0u) << "the first requests are broadcast";

    // Once ARP confirms the device's MAC the locator talks to it alone.
    size_t seen = 0;
    // Passes once the bystander's rx count stays the same over a whole quiet spell while the
    // device stays online, meaning the locator has stopped broadcasting.
    EXPECT_TRUE(devicetest::waitUntil(
        [&] {
            seen = count(bystander.process().output(), "rx ");
            std::this_thread::sleep_for(kQuietSpell);
            return count(bystander.process().output(), "rx ") == seen && lastState() == kStateOnline;
        },
        kStateBound))
        << bystander.process().output();
    const std::string neighbours = capture("ip netns exec " + hosts_[0] + " ip neigh show " + address(1));
    EXPECT_NE(neighbours.find(macText(zncp::deviceMac(zncp::deviceIdentifier(kModel, kFactory)))),
              std::string::npos)
        << neighbours;

    // Cutting the device's link must show in the state history as not answering, even if the
    // latest state has already moved on to connecting.
    ASSERT_EQ(run("ip netns exec " + hosts_[1] + " ip link set veth0 down"), 0);
    EXPECT_TRUE(devicetest::waitUntil(
        [&] { return lastState() == kStateNotAnswering || lastState() == kStateConnecting; }, kStateBound))
        << locator.output();
    const auto states = devicetest::statesByDevice(devicetest::parseLines(locator.output())).at("Far node");
    EXPECT_NE(std::find(states.begin(), states.end(), kStateNotAnswering), states.end()) << locator.output();

    ASSERT_EQ(run("ip netns exec " + hosts_[1] + " ip link set veth0 up"), 0);
    EXPECT_TRUE(devicetest::waitUntil([&] { return lastState() == kStateOnline; }, kStateBound))
        << locator.output();
    locator.signal(SIGINT);
    EXPECT_EQ(locator.wait(kStateBound), 0);
}

}  // namespace
