// boardsim: one board's boot monitor on UDP (port 22222 unless told otherwise), for tests,
// demos and training. Prints "listening on ADDR:PORT" first, then what it does.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board_protocol/board_port.h"
#include "platform/program_version.h"
#include "tools/boardsim/boot_monitor.h"
#include "tools/boardsim/fault_injector.h"

namespace {

constexpr int kDefaultDumpBurst = 16;  // dump blocks sent per millisecond
constexpr int kReceiveBuffer = 2048;
constexpr int kSocketBuffer = 4 << 20;

volatile sig_atomic_t stopping = 0;
void onStop(int)
{
    stopping = 1;
}

const char *kUsage =
    "Usage: boardsim [options]\n"
    "  --listen ADDR[:PORT]  address to serve on (default 0.0.0.0:22222; port 0 = any free port)\n"
    "  --monitor-version HEX boot monitor version (default 11089070 = 1.1.08.9070)\n"
    "  --processor N         processor code 1 TMS6713, 2 TMS6412, 3 TMS6424, 0 none (default 1)\n"
    "  --board N             board number (default 0 = none)\n"
    "  --nand-parts N        8 MiB NAND parts (default 4)\n"
    "  --am29-file PATH      keep the AM29 flash in this file\n"
    "  --nand-file PATH      keep the NAND flash in this file (masks in PATH's .bad)\n"
    "  --image-file PATH     keep the image last written in this file\n"
    "  --no-image-check      never report the image check after an upload\n"
    "  --dump-burst N        dump blocks sent per millisecond (default 16)\n"
    "  --mask-order WHEN     a NAND part's bad-block mask goes before (default) or after its\n"
    "                        data, or none is sent\n"
    "  --mask-skip N         never send NAND part N's mask (may be repeated)\n"
    "faults: --seed N --loss PCT --duplicate PCT --reorder --corrupt PCT --busy\n"
    "  --silent-phase N      leave the requests of engine phase N (1..6) unanswered; may be\n"
    "                        repeated (4 and 5: a board that restarts without a word)\n"
    "  --corrupt-written-block N  after each write or restore, flip the first byte of 1 KiB\n"
    "                        block N of what was written (of the image, or counted from the\n"
    "                        flash's base), as a flash that fails to keep it would\n"
    "  --quiet               log nothing but the listening line\n"
    "  --version             print the program's version and end\n";

[[noreturn]] void usage(const std::string &problem)
{
    std::fprintf(stderr, "boardsim: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    boardsim::BoardConfig board;
    boardsim::FaultConfig faults;
    std::string listen = "0.0.0.0";
    unsigned port = boardrecovery::kBoardPort;
    int dumpBurst = kDefaultDumpBurst;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            return argv[++i];
        };
        auto number = [&](int base = 10) -> unsigned long {
            std::string v = value();
            char *end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, base);
            if (v.empty() || *end)
                usage("bad value '" + v + "' for " + a);
            return n;
        };
        if (a == "--listen") {
            std::string v = value();
            auto colon = v.find(':');
            listen = v.substr(0, colon);
            if (colon != std::string::npos)
                port = unsigned(std::strtoul(v.c_str() + colon + 1, nullptr, 10));
        } else if (a == "--monitor-version")
            board.version = uint32_t(number(16));
        else if (a == "--processor")
            board.processor = int(number()) & 0xF;
        else if (a == "--board")
            board.board = uint32_t(number()) & 0x0FFFFFFF;
        else if (a == "--nand-parts")
            board.nandParts = int(number());
        else if (a == "--am29-file")
            board.am29File = value();
        else if (a == "--nand-file")
            board.nandFile = value();
        else if (a == "--image-file")
            board.imageFile = value();
        else if (a == "--no-image-check")
            board.imageCheck = false;
        else if (a == "--mask-order") {
            std::string v = value();
            if (v == "before")
                board.maskOrder = boardsim::MaskOrder::Before;
            else if (v == "after")
                board.maskOrder = boardsim::MaskOrder::After;
            else if (v == "none")
                board.maskOrder = boardsim::MaskOrder::None;
            else
                usage("bad value '" + v + "' for " + a);
        } else if (a == "--mask-skip")
            board.maskSkip.insert(uint32_t(number()));
        else if (a == "--dump-burst")
            dumpBurst = std::max(1, int(number()));
        else if (a == "--seed")
            faults.seed = unsigned(number());
        else if (a == "--loss")
            faults.lossPct = int(number());
        else if (a == "--duplicate")
            faults.duplicatePct = int(number());
        else if (a == "--reorder")
            faults.reorder = true;
        else if (a == "--corrupt")
            faults.corruptPct = int(number());
        else if (a == "--busy")
            board.busy = true;
        else if (a == "--silent-phase")
            board.silentPhases.insert(int(number()));
        else if (a == "--corrupt-written-block")
            board.corruptWrittenBlock = long(number());
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(platform::versionText("boardsim").c_str(), stdout);
            return 0;
        } else
            usage("unknown option " + a);
    }

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(port));
    if (fd < 0 || inet_pton(AF_INET, listen.c_str(), &local.sin_addr) != 1)
        usage("bad listen address " + listen);
    int buffer = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("boardsim: bind");
        return 1;
    }
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    std::printf("boardsim: listening on %s:%u\n", text, unsigned(ntohs(local.sin_port)));
    std::fflush(stdout);

    signal(SIGINT, onStop);
    signal(SIGTERM, onStop);
    boardsim::BootMonitor monitor(board, [quiet](const std::string &line) {
        if (!quiet)
            std::printf("boardsim: %s\n", line.c_str()), std::fflush(stdout);
    });
    boardsim::FaultInjector injector(faults);
    sockaddr_in peer{};
    bool havePeer = false;
    auto sendAll = [&](std::vector<std::vector<uint8_t>> replies) {
        for (const auto &r : injector.apply(std::move(replies)))
            sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    };

    uint8_t datagram[kReceiveBuffer];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, monitor.streaming() ? 1 : 200);
        if (ready > 0) {
            // Everything waiting, so that a burst of blocks costs one wake-up, not one each.
            while (true) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                long n = recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (n < 0)
                    break;
                if (injector.dropIncoming(datagram, size_t(n)))
                    continue;
                peer = from;
                havePeer = true;
                sendAll(monitor.handle(datagram, size_t(n)));
            }
        } else if (monitor.streaming() && havePeer) {
            sendAll(monitor.nextStreamBurst(dumpBurst));
        }
    }
    close(fd);
    return 0;
}
