// ARP confirmation end to end: the library runs in one network namespace, zncpsim in another,
// joined by a veth pair. Address 0 goes to the namespace's broadcast address.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/zncpsim_process.h"
#include "tests/zncp_lib/udp_host.h"
#include "zncp_lib/device_mac.h"

namespace {

using SimulatorProcess = testsupport::ZncpSimProcess;
using zncp_test::UdpHost;

constexpr uint32_t kDevice = 0xE3140065;
constexpr int kWaitMs = 15000;
const unsigned char kSimAddress[4] = {198, 18, 0, 2};
// Shares its first three bytes with the device's MAC and differs in the last three.
constexpr const char *kWrongMac = "02:51:e3:99:99:99";

std::string macText(const zncp::MacAddress &mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Runs a shell command with its output discarded; true only when it exits with status 0.
bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects a command's standard output, or an empty string if popen fails.
std::string output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

// Two namespaces joined by a veth pair, removed again however the test ends.
class NamespacePair {
public:
    // Names carry the process id so concurrent runs do not collide; the && chain stops at the
    // first failing step and leaves ok_ false. The simulator's end takes the MAC derived from the
    // device id, so the host's neighbour row can match what the library checks.
    NamespacePair()
        : host_("zncph" + std::to_string(getpid())), sim_("zncps" + std::to_string(getpid())),
          simLink_("zs" + std::to_string(getpid()))
    {
        const std::string hostLink = "zh" + std::to_string(getpid());
        ok_ = run("ip netns add " + host_) && run("ip netns add " + sim_) &&
              run("ip -n " + host_ + " link add " + hostLink + " type veth peer name " + simLink_ +
                  " netns " + sim_) &&
              run("ip -n " + host_ + " addr add 198.18.0.1/24 broadcast 198.18.0.255 dev " + hostLink) &&
              run("ip -n " + sim_ + " addr add 198.18.0.2/24 dev " + simLink_) &&
              setSimMac(macText(zncp::deviceMac(kDevice))) &&
              run("ip -n " + host_ + " link set " + hostLink + " up") &&
              run("ip -n " + host_ + " link set lo up") && run("ip -n " + sim_ + " link set lo up");
    }
    // Deleting a namespace also removes the veth end inside it, so both links go as well.
    ~NamespacePair()
    {
        run("ip netns del " + host_);
        run("ip netns del " + sim_);
    }

    bool setSimMac(const std::string &mac)
    {
        // The address is changed with the link down, then the link is brought back up.
        return run("ip -n " + sim_ + " link set " + simLink_ + " down") &&
               run("ip -n " + sim_ + " link set " + simLink_ + " address " + mac) &&
               run("ip -n " + sim_ + " link set " + simLink_ + " up");
    }
    // Flushing makes the host learn the simulator's current MAC anew.
    bool flushHostNeighbours() { return run("ip -n " + host_ + " neigh flush all"); }
    std::string hostNeighbour() { return output("ip -n " + host_ + " neigh show 198.18.0.2"); }

    bool ok() const { return ok_; }
    const std::string &host() const { return host_; }
    const std::string &sim() const { return sim_; }

private:
    std::string host_, sim_, simLink_;
    bool ok_ = false;
};

// Moves this thread into a namespace and back.
class NamespaceEntry {
public:
    // Keeps a descriptor to the current network namespace to return to; setns moves only the
    // calling thread, and /run/netns/<name> is where ip netns keeps named namespaces.
    explicit NamespaceEntry(const std::string &name) : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~NamespaceEntry()
    {
        // Returns home only if the switch succeeded.
        if (entered_)
            setns(home_, CLONE_NEWNET);
        if (home_ >= 0)
            close(home_);
    }
    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

// Copies the bytes unchanged, so the value compares equal to sentTo entries for the same address
// bytes.
uint32_t word(const unsigned char bytes[4])
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Opens a long-trailer list holding the seven empty poll tags.
int pollList()
{
    const int list = ZNCP_OpenTagList(1);
    for (int type = 1; type <= 7; ++type)
        ZNCP_AddTagToList(unsigned(list), type, 0, nullptr);
    return list;
}

TEST(ZncpNetns, UnicastOnlyOnceTheArpTableShowsTheDeviceMac)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create network namespaces";
    NamespacePair namespaces;
    ASSERT_TRUE(namespaces.ok()) << "could not build the namespaces";
    SimulatorProcess sim;
    // The ip netns exec prefix starts the simulator inside its own namespace, listening on all of
    // its addresses.
    ASSERT_TRUE(sim.start({"--listen", "0.0.0.0:22333", "--id", "E3140065"},
                          {"ip", "netns", "exec", namespaces.sim()}))
        << sim.log();
    // From here this thread, and the sockets it opens, live in the host namespace until inside
    // goes out of scope.
    NamespaceEntry inside(namespaces.host());
    ASSERT_TRUE(inside.entered());

    UdpHost host;
    ASSERT_TRUE(host.open(htonl(INADDR_ANY)));
    const unsigned char broadcast[4] = {198, 18, 0, 255};
    // Packets for address 0 go to the subnet broadcast.
    host.aim(word(broadcast), 22333);
    const ZncpHostConfig config = UdpHost::config();
    const ZncpCallbacks callbacks = UdpHost::callbacks();
    ASSERT_EQ(ZNCP_Initialize(&host, 0, &config, &callbacks), 0);

    // Right MAC: the first packet goes to address 0, later ones to the device itself.
    ASSERT_EQ(ZNCP_SendInitializingMessage(kSimAddress, kDevice, pollList()), 0);
    ASSERT_TRUE(host.runUntil([&] { return host.count("end") >= 1; }, kWaitMs)) << sim.log();
    EXPECT_EQ(host.sentTo.front(), 0u);
    // The broadcast exchange fills the host's neighbour table; once it shows the device MAC, later
    // packets, keep-alives included, go to 198.18.0.2.
    ASSERT_TRUE(host.runUntil([&] { return host.sentTo.back() == word(kSimAddress); }, kWaitMs))
        << namespaces.hostNeighbour() << sim.log();
    // A new poll on the open session goes unicast straight away.
    ASSERT_EQ(ZNCP_SendPacket_Host(0, pollList(), 0), 0);
    EXPECT_EQ(host.sentTo.back(), word(kSimAddress));
    ASSERT_TRUE(host.runUntil([&] { return host.count("end") >= 2; }, kWaitMs)) << "unicast is answered";
    // Frees slot 0 for the second half.
    ZNCP_CloseSession(0);

    // Wrong MAC at the same address: the ARP table has the row, but it is not this device.
    ASSERT_TRUE(namespaces.setSimMac(kWrongMac));
    // Without the flush the old row with the right MAC could still confirm the device.
    ASSERT_TRUE(namespaces.flushHostNeighbours());
    host.sentTo.clear();
    ASSERT_EQ(ZNCP_SendInitializingMessage(kSimAddress, kDevice, pollList()), 0);
    const size_t ends = host.count("end");
    // Waits for the reply to the new session's first packet, answered over broadcast.
    ASSERT_TRUE(host.runUntil([&] { return host.count("end") >= ends + 1; }, kWaitMs)) << sim.log();
    // Keep-alives a second apart, each answered.
    ASSERT_TRUE(host.runUntil([&] { return host.sentTo.size() >= 4; }, kWaitMs));
    // The neighbour row now names the wrong MAC, yet every packet stayed at address 0.
    EXPECT_NE(namespaces.hostNeighbour().find(kWrongMac), std::string::npos) << namespaces.hostNeighbour();
    for (uint32_t address : host.sentTo)
        EXPECT_EQ(address, 0u);
    EXPECT_EQ(host.count("ended 0 1"), 0u) << "the device keeps answering the broadcasts";
}

}  // namespace
