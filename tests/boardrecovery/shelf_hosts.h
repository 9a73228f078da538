#pragma once
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "boardsim_port.h"
#include "child_process.h"

namespace boardrecovery::test {

// A shelf of boardsim boards for one boardrecovery. As root each board lives in a network
// namespace of its own, joined by a bridge in the program's namespace (198.18.0.1, boards from
// 198.18.0.2 on), all on the real port 22222. Otherwise the boards listen on distinct loopback
// addresses (127.0.0.2 on) and one port of the first board's choosing, and the program is told
// to use it. Namespaces carry the pid in their names and are removed at the end.
class ShelfHosts {
public:
    static constexpr int kFirstHost = 2;

    explicit ShelfHosts(int boards) : boards_(boards), id_(std::to_string(getpid()))
    {
        if (geteuid() != 0)
            return;
        program_ = "brs-" + id_;
        namespaces_ =
            run("ip netns add " + program_) && run("ip -n " + program_ + " link add br0 type bridge") &&
            run("ip -n " + program_ + " addr add 198.18.0.1/24 dev br0") &&
            run("ip -n " + program_ + " link set br0 up") && run("ip -n " + program_ + " link set lo up");
        for (int b = 0; namespaces_ && b < boards; ++b) {
            std::string ns = boardNs(b), inside = "bs" + id_ + "-" + std::to_string(b),
                        outside = "bp" + id_ + "-" + std::to_string(b);
            namespaces_ = run("ip netns add " + ns) &&
                          run("ip link add " + outside + " type veth peer name " + inside) &&
                          run("ip link set " + outside + " netns " + program_) &&
                          run("ip link set " + inside + " netns " + ns) &&
                          run("ip -n " + program_ + " link set " + outside + " master br0 up") &&
                          run("ip -n " + ns + " addr add " + address(b) + "/24 dev " + inside) &&
                          run("ip -n " + ns + " link set " + inside + " up") &&
                          run("ip -n " + ns + " link set lo up");
        }
    }
    ~ShelfHosts()
    {
        boardsims_.clear();
        if (program_.empty())
            return;
        for (int b = 0; b < boards_; ++b)
            run("ip netns del " + boardNs(b) + " 2>/dev/null");
        run("ip netns del " + program_ + " 2>/dev/null");
    }
    ShelfHosts(const ShelfHosts &) = delete;
    ShelfHosts &operator=(const ShelfHosts &) = delete;

    bool namespaces() const { return namespaces_; }
    std::string where() const
    {
        return namespaces_ ? "network namespaces on a bridge, port 22222"
                           : "loopback addresses, one moved port";
    }
    std::string address(int board) const
    {
        return (namespaces_ ? "198.18.0." : "127.0.0.") + std::to_string(kFirstHost + board);
    }
    std::vector<std::string> addresses() const
    {
        std::vector<std::string> all;
        for (int b = 0; b < boards_; ++b)
            all.push_back(address(b));
        return all;
    }

    // Starts board b's boardsim with these options; its output goes to outPath.
    bool startBoard(int board, const std::vector<std::string> &options, const std::string &outPath)
    {
        std::vector<std::string> argv;
        if (namespaces_)
            argv = {"ip", "netns", "exec", boardNs(board)};
        argv.insert(argv.end(),
                    {binDir() + "/boardsim", "--listen", address(board) + (namespaces_ ? "" : ":" + port_)});
        argv.insert(argv.end(), options.begin(), options.end());
        boardsims_.push_back(std::make_unique<ChildProcess>(argv, outPath));
        if (!boardsims_.back()->waitForOutput("listening on"))
            return false;
        if (!namespaces_ && port_ == "0")
            port_ = boardsimPort(boardsims_.back()->output());
        return true;
    }

    // boardrecovery --no-gui with args, run where it reaches every board.
    std::vector<std::string> program(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv;
        if (namespaces_)
            argv = {"ip", "netns", "exec", program_};
        argv.insert(argv.end(), {binDir() + "/boardrecovery", "--no-gui"});
        if (!namespaces_)
            argv.insert(argv.end(), {"--board-port", port_, "--local-port", "0"});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

private:
    std::string boardNs(int board) const { return program_ + "-" + std::to_string(board); }
    static bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

    int boards_;
    std::string id_;
    std::string program_;
    bool namespaces_ = false;
    std::string port_ = "0";
    std::vector<std::unique_ptr<ChildProcess>> boardsims_;
};

}  // namespace boardrecovery::test
