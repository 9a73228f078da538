/*
 * Sets up a two-namespace network for end-to-end tests in the constructor and deletes both
 * namespaces in the destructor, all through `ip` shell commands. Setup runs only under effective
 * root. The && chain stops at the first failing command, so ok() is true only when every step
 * succeeded. skipReason tells the two failure cases apart for GTEST_SKIP.
 */
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace boardrecovery::test {

// Two network namespaces joined by a veth pair: the program in one (198.18.0.1), the board in
// the other (198.18.0.2), so both can use port 22222. Names carry the pid; removed at the end.
class NetnsPair {
public:
    static constexpr const char *kProgramAddress = "198.18.0.1";
    static constexpr const char *kBoardAddress = "198.18.0.2";

    NetnsPair()
    {
        // The pid in each namespace and interface name keeps test processes running at once from
        // colliding.
        std::string id = std::to_string(getpid());
        program_ = "brp-" + id;
        board_ = "brb-" + id;
        if (geteuid() != 0)
            return;
        std::string vp = "brp" + id, vb = "brb" + id;
        // Both ends get a /30, which fits exactly these two hosts. Loopback is raised in each
        // namespace as well.
        ok_ = run("ip netns add " + program_) && run("ip netns add " + board_) &&
              run("ip link add " + vp + " type veth peer name " + vb) &&
              run("ip link set " + vp + " netns " + program_) &&
              run("ip link set " + vb + " netns " + board_) &&
              run("ip -n " + program_ + " addr add " + kProgramAddress + "/30 dev " + vp) &&
              run("ip -n " + board_ + " addr add " + kBoardAddress + "/30 dev " + vb) &&
              run("ip -n " + program_ + " link set " + vp + " up") &&
              run("ip -n " + board_ + " link set " + vb + " up") &&
              run("ip -n " + program_ + " link set lo up") && run("ip -n " + board_ + " link set lo up");
    }
    // Runs even when setup was skipped or failed part way, with errors discarded, so half-built
    // namespaces are removed too.
    ~NetnsPair()
    {
        run("ip netns del " + program_ + " 2>/dev/null");
        run("ip netns del " + board_ + " 2>/dev/null");
    }
    bool ok() const { return ok_; }
    std::string skipReason() const
    {
        return geteuid() != 0 ? "needs root for network namespaces" : "could not create network namespaces";
    }
    const std::string &programNs() const { return program_; }
    const std::string &boardNs() const { return board_; }

private:
    static bool run(const std::string &command) { return std::system(command.c_str()) == 0; }
    std::string program_, board_;
    bool ok_ = false;
};

}  // namespace boardrecovery::test
