/*
 * Serves emulated devices over one UDP socket. run() sends due replies, applies churn and waits in
 * ppoll on the socket and, optionally, a stdin control channel, with the stop and silence signals
 * let through only during that wait. A request passes header and trailer checks, random loss and
 * silence, then goes to the device with its id. Replies wait in pending_ by due time and leave
 * from each device's own source address. installSignalHandlers() must run before run(), so that
 * the signals are blocked outside the wait.
 */
#include "tools/zncpsim/device_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zncp_lib/packet_format.h"

namespace zncpsim {

namespace {

// Receive buffer for one datagram.
constexpr unsigned kMaxDatagram = 8192;
// The longest single wait, so the loop passes its checks at least once a second even when nothing
// is due.
constexpr int kIdleWaitMs = 1000;
constexpr unsigned kPercent = 100;

// Set by SIGINT or SIGTERM; run() leaves its loop once it sees this.
volatile sig_atomic_t stopRequested = 0;
// A counter, not a flag: run() compares it with its own copy, so several SIGUSR1 between two
// passes flip silence only once.
volatile sig_atomic_t silenceToggles = 0;

void onStop(int)
{
    stopRequested = 1;
}
void onToggleSilence(int)
{
    silenceToggles = silenceToggles + 1;
}

uint64_t nowMs()
{
    using namespace std::chrono;
    // The steady clock keeps due times and churn unaffected by wall-clock changes.
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string endpoint(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// "id E3140064 stamp 0A0B0C0D seq 1 flags 0002 kind 10 tags 1,2,3"
std::string describe(const uint8_t *datagram)
{
    // Prints the header fields and the tag types in list order, or "-" when the list is empty.
    const zncp::PacketHeader header = zncp::readHeader(datagram);
    char text[96];
    std::snprintf(text, sizeof text, "id %08X stamp %08X seq %u flags %04X kind %02X tags ", header.deviceId,
                  header.sessionStamp, header.sequence, header.flags, header.kind);
    std::string line = text;
    zncp::TagReader reader(datagram + zncp::kHeaderSize, header.dataLength);
    zncp::Tag tag;
    bool first = true;
    while (reader.next(tag)) {
        std::snprintf(text, sizeof text, "%s%X", first ? "" : ",", tag.type);
        line += text;
        first = false;
    }
    return first ? line + "-" : line;
}

// Any flag bit outside these makes headerProblem() reject the request.
constexpr uint16_t kKnownFlags = zncp::kFinalFlag | zncp::kRetryCountMask;

// What is wrong with a request's header, "" when nothing.
std::string headerProblem(const uint8_t *datagram, unsigned length)
{
    // Checks run in order and the first failure is reported; the length check comes first, so the
    // header is never read past the datagram.
    if (length < zncp::kHeaderSize)
        return "shorter than a header";
    const zncp::PacketHeader header = zncp::readHeader(datagram);
    if (header.version != zncp::kProtocolVersion)
        return "version " + std::to_string(header.version);
    if (header.kind != zncp::kRequestKind)
        return "kind " + std::to_string(header.kind);
    if (header.flags & ~kKnownFlags)
        return "unknown flags " + std::to_string(header.flags);
    if (header.sequence == 0)
        return "sequence 0";
    // After this passes, the header and data fit inside length, which trailerProblem() relies on.
    if (zncp::kHeaderSize + header.dataLength > length)
        return "data length beyond the datagram";
    return "";
}

// What is wrong with its trailer: 8 or 16 zero bytes (as the request's list was opened), and
// 16 on the first request of a session, as on the reply to it.
std::string trailerProblem(const uint8_t *datagram, unsigned length)
{
    // Precondition: headerProblem() returned "", so trailerAt is at most length and the
    // subtraction cannot wrap.
    const zncp::PacketHeader header = zncp::readHeader(datagram);
    const unsigned trailerAt = zncp::kHeaderSize + header.dataLength;
    const unsigned trailer = length - trailerAt;
    const bool first = header.sequence == zncp::kFirstSequence;
    // A first request with an 8-byte trailer gives "8 trailer bytes where 16 are due"; later
    // requests may use 8 or 16.
    if (trailer != zncp::kLongTrailerSize && (first || trailer != zncp::kShortTrailerSize))
        return std::to_string(trailer) + " trailer bytes where " + (first ? "16" : "8 or 16") + " are due";
    for (unsigned i = trailerAt; i < length; ++i)
        if (datagram[i] != 0)
            return "trailer not zero";
    return "";
}

uint64_t hostKey(const sockaddr_in &from)
{
    // The address fills the upper bits and the port the low 16, both in network order, so distinct
    // senders get distinct keys.
    return uint64_t(from.sin_addr.s_addr) << 16 | from.sin_port;
}

}  // namespace

void installSignalHandlers()
{
    // sa_flags stays 0, with no SA_RESTART.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onToggleSilence;
    sigaction(SIGUSR1, &action, nullptr);
    // The loop unblocks them only while it waits, so none slips between check and wait.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    // Blocked from here on; run() unmasks them only inside ppoll.
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

// Churn is seeded with seed + 1, so its stream differs from the fault stream built from the same
// seed. replyFrom_ starts at 0 for every device.
DeviceAgent::DeviceAgent(const SimulatorOptions &options)
    : options_(options), random_(options.faults.seed), stdinOpen_(options.stdinControl),
      churn_(options.churn, options.deviceIds.size(), options.faults.seed + 1),
      replyFrom_(options.deviceIds.size(), 0)
{
    for (uint32_t id : options_.deviceIds)
        devices_.emplace_back(id, options_.profile);
}

bool DeviceAgent::open(std::string &error)
{
    // errno from the failing call becomes the error text.
    if (!socket_.open() || !socket_.setNonBlocking()) {
        error = std::strerror(errno);
        return false;
    }
    // Set before bind, so the option applies to that bind.
    socket_.setOption(SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = options_.listenAddress;
    address.sin_port = htons(options_.listenPort);
    if (!socket_.bind(address)) {
        error = "cannot bind " + endpoint(address) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

sockaddr_in DeviceAgent::boundAddress() const
{
    return socket_.localAddress();
}

void DeviceAgent::log(const std::string &line) const
{
    if (!options_.quiet)
        std::printf("%s\n", line.c_str());
}

bool DeviceAgent::chance(unsigned percent)
{
    // With percent 0 no number is drawn, so turning on one fault shifts the draws of the others.
    return percent != 0 && std::uniform_int_distribution<unsigned>(0, kPercent - 1)(random_) < percent;
}

void DeviceAgent::run()
{
    sigset_t waitMask;
    // The current mask minus the three handled signals, used only as ppoll's mask while waiting.
    sigprocmask(SIG_SETMASK, nullptr, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGUSR1);
    int toggles = 0;
    churn_.start(nowMs());
    // Events already due at start are taken before the first wait.
    if (churn_.enabled())
        churn(nowMs());
    while (!stopRequested) {
        if (toggles != silenceToggles) {
            toggles = silenceToggles;
            // Flips the same switch the "silent on|off" command sets.
            options_.faults.silent = !options_.faults.silent;
            log(options_.faults.silent ? "silent" : "answering");
        }
        const uint64_t now = nowMs();
        sendDue(now);
        // Once the schedule is over, churn() is no longer called, so endChurn() runs once.
        if (!churn_.over())
            churn(now);
        uint64_t wakeMs = churn_.nextMs();
        if (!pending_.empty())
            wakeMs = std::min(wakeMs, pending_.begin()->first);
        // min(now, wakeMs) keeps the subtraction from wrapping when the wake time has passed. With
        // now 5000 and wake 4990 the wait is 0; with no churn or pending reply, nextMs() is the
        // maximum and the wait is 1000.
        const int waitMs = int(std::min<uint64_t>(wakeMs - std::min(now, wakeMs), kIdleWaitMs));
        timespec timeout{waitMs / 1000, (waitMs % 1000) * 1000000L};
        // A wait of its own, not the socket's: the control channel is watched beside the socket,
        // and the stop and toggle signals get through only while waiting.
        pollfd readable[2] = {{socket_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // stdin is watched only while it is open, by passing one or two entries.
        if (ppoll(readable, stdinOpen_ ? 2 : 1, &timeout, &waitMask) > 0) {
            if (readable[1].revents)
                readControlChannel();
            if (readable[0].revents)
                receive(nowMs());
        }
        // Flushed each pass, so a process reading the output sees lines promptly.
        std::fflush(stdout);
    }
    log("stopped, " + dropSummary());
    std::fflush(stdout);
}

void DeviceAgent::readControlChannel()
{
    char text[512];
    const ssize_t length = read(STDIN_FILENO, text, sizeof text);
    // End of file or an error stops watching stdin; the simulator keeps serving.
    if (length <= 0) {
        stdinOpen_ = false;  // the simulator outlives its control channel
        return;
    }
    stdinText_.append(text, size_t(length));
    // Only complete lines are applied: "omit 3\nset" applies "omit 3" and keeps "set" until its
    // newline arrives.
    for (size_t end; (end = stdinText_.find('\n')) != std::string::npos;) {
        applyCommand(stdinText_.substr(0, end));
        stdinText_.erase(0, end + 1);
    }
}

// omit N | unomit N | set N VALUE | status N S | silent on|off, for every device.
void DeviceAgent::applyCommand(const std::string &line)
{
    char word[16] = {};
    char value[64] = {};
    unsigned tag = 0;
    bool done = false;
    // "silent" is matched first, so it never reaches the per-tag branch below.
    if (std::sscanf(line.c_str(), "silent %15s", word) == 1 &&
        (!std::strcmp(word, "on") || !std::strcmp(word, "off"))) {
        options_.faults.silent = !std::strcmp(word, "on");
        done = true;
    } else if (std::sscanf(line.c_str(), "%15s %u %63s", word, &tag, value) >= 2 && tag >= 1 &&
               tag <= kPollTagCount) {
        for (SimulatedDevice &device : devices_) {
            DeviceProfile &profile = device.profile();
            // Each command is applied to every device; an unknown word leaves done false.
            if (!std::strcmp(word, "omit") || !std::strcmp(word, "unomit")) {
                profile.omitted[tag] = !std::strcmp(word, "omit");
                done = true;
            } else if (!std::strcmp(word, "set")) {
                done = parseTagValue(tag, value, profile);
                // Tag 1 reports the running mode: the device now runs in the new one.
                if (done && tag == 1)
                    device.setRunningMode(profile.initial.mode);
            } else if (!std::strcmp(word, "status")) {
                char *end = nullptr;
                // Base 0 accepts decimal, 0x hex or leading-zero octal: "status 2 0x10" stores 16.
                const unsigned long status = std::strtoul(value, &end, 0);
                // value must be non-empty, fully parsed and at most 0xFF.
                done = *value && !*end && status <= 0xFF;
                if (done)
                    profile.status[tag] = uint8_t(status);
            }
        }
    }
    log((done ? "command: " : "bad command: ") + line);
}

void DeviceAgent::receive(uint64_t now)
{
    uint8_t datagram[kMaxDatagram];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = 0;
        // The socket is non-blocking, so a negative length ends the drain once no datagram is
        // left.
        const long length = socket_.receiveFrom(datagram, sizeof datagram, from, fromLength);
        if (length < 0)
            return;
        // Every datagram of one wake is handled with the same now.
        handle(datagram, unsigned(length), from, now);
    }
}

void DeviceAgent::drop(unsigned &counter, const std::string &from, const std::string &why)
{
    // The counter is raised before logging, so the summary already includes this drop.
    ++counter;
    log("   dropped from " + from + ": " + why + " (" + dropSummary() + ")");
}

std::string DeviceAgent::dropSummary() const
{
    return "dropped: header " + std::to_string(drops_.header) + ", trailer " +
           std::to_string(drops_.trailer) + ", session " + std::to_string(drops_.session);
}

void DeviceAgent::handle(const uint8_t *datagram, unsigned length, const sockaddr_in &from, uint64_t now)
{
    const std::string sender = endpoint(from);
    // A bad header is logged by length alone; its fields are printed only after it passes.
    if (const std::string problem = headerProblem(datagram, length); !problem.empty()) {
        log("rx " + sender + " " + std::to_string(length) + " bytes");
        drop(drops_.header, sender, problem);
        return;
    }
    log("rx " + sender + " " + describe(datagram));
    if (const std::string problem = trailerProblem(datagram, length); !problem.empty()) {
        drop(drops_.trailer, sender, problem);
        return;
    }
    // Loss is drawn only after both checks, so malformed requests are counted rather than lost.
    if (chance(options_.faults.lossPercent)) {
        log("   lost");
        return;
    }
    // Silence comes after the loss draw, so the random stream advances the same way whether or not
    // the agent is silent.
    if (options_.faults.silent)
        return;
    const uint32_t id = zncp::load32(datagram + zncp::offset::deviceId);
    // The first device with a matching id answers; a refusal counts as a session drop.
    for (size_t index = 0; index < devices_.size(); ++index) {
        SimulatedDevice &device = devices_[index];
        if (device.deviceId() != id)
            continue;
        std::string note;
        std::string refusal;
        std::vector<uint8_t> reply = device.answer(datagram, hostKey(from), now, note, refusal);
        if (!note.empty())
            log("   " + note);
        if (!refusal.empty()) {
            drop(drops_.session, sender, refusal);
            return;
        }
        if (!reply.empty())
            schedule(reply, from, replyFrom_[index], now);
        else if (note.empty())
            log("   not answering");
        return;
    }
    log("   no such device");
}

void DeviceAgent::schedule(const std::vector<uint8_t> &reply, const sockaddr_in &to, uint32_t source,
                           uint64_t now)
{
    // Both copies share the same due time, source and bytes.
    const unsigned copies = chance(options_.faults.duplicatePercent) ? 2 : 1;
    for (unsigned i = 0; i < copies; ++i)
        pending_.emplace(now + options_.faults.delayMs, PendingReply{reply, to, source});
    // Sends at once whatever is already due, so with no delay the reply leaves before the call
    // returns.
    sendDue(now);
}

// Churn lines are printed even with --quiet: they are what a soak compares the locator with.
void DeviceAgent::churn(uint64_t now)
{
    // Vanishes and restarts are counted and printed only when the device accepts them; every move
    // is counted.
    for (const ChurnEvent &event : churn_.take(now)) {
        SimulatedDevice &device = devices_[event.device];
        char line[96];
        line[0] = '\0';
        switch (event.kind) {
        case ChurnKind::vanish:
            if (device.vanish(now, event.awayMs)) {
                ++vanished_;
                std::snprintf(line, sizeof line, "churn %08X vanished for %u ms", device.deviceId(),
                              event.awayMs);
            }
            break;
        case ChurnKind::restart:
            if (device.restart(now)) {
                ++restarted_;
                std::snprintf(line, sizeof line, "churn %08X restarted", device.deviceId());
            }
            break;
        case ChurnKind::move: {
            // 127.N.H.L: N counts the moves, H.L numbers the device, never .0 or .255.
            ++moves_;
            const uint32_t address = (127u << 24) | ((1 + moves_ % 250) << 16) |
                                     uint32_t((1 + event.device / 250) << 8) |
                                     uint32_t(1 + event.device % 250);
            // Stored in network order and used as the source of that device's later replies.
            replyFrom_[event.device] = htonl(address);
            char text[INET_ADDRSTRLEN] = {};
            const in_addr moved{replyFrom_[event.device]};
            inet_ntop(AF_INET, &moved, text, sizeof text);
            std::snprintf(line, sizeof line, "churn %08X moved to %s", device.deviceId(), text);
            break;
        }
        }
        if (line[0])
            std::printf("%s\n", line);
    }
    // Prints a line when the phase changes and ends the churn once the schedule is over.
    if (churn_.phase() != churnPhase_ || churn_.over()) {
        churnPhase_ = churn_.phase();
        if (churn_.over())
            endChurn(now);
        else
            std::printf("churn phase %zu: every %u ms for %u s\n", churnPhase_ + 1,
                        churn_.phases()[churnPhase_].everyMs, churn_.phases()[churnPhase_].seconds);
    }
}

void DeviceAgent::endChurn(uint64_t now)
{
    // Vanished devices come back before the final positions are printed.
    for (SimulatedDevice &device : devices_)
        device.comeBack(now);
    std::printf("churn over: %u vanished, %u restarted, %u moved\n", vanished_, restarted_, moves_);
    const uint32_t bound = boundAddress().sin_addr.s_addr;
    for (size_t i = 0; i < devices_.size(); ++i) {
        char address[INET_ADDRSTRLEN] = {};
        // A device that never moved has replyFrom_ 0 and is listed at the bound address.
        const in_addr at{replyFrom_[i] ? replyFrom_[i] : bound};
        inet_ntop(AF_INET, &at, address, sizeof address);
        std::printf("at %08X %s\n", devices_[i].deviceId(), address);
    }
}

void DeviceAgent::sendDue(uint64_t now)
{
    // Sends in due-time order until the first reply that is not yet due.
    while (!pending_.empty() && pending_.begin()->first <= now) {
        transmit(pending_.begin()->second);
        pending_.erase(pending_.begin());
    }
}

void DeviceAgent::transmit(const PendingReply &reply)
{
    // A moved device answers from its own address: the source is set per datagram.
    const long sent = socket_.sendFrom(reply.bytes.data(), reply.bytes.size(), reply.to, reply.from);
    // A failed send is only logged; sendDue() erases the reply anyway, so it is not retried.
    if (sent < 0)
        log("tx " + endpoint(reply.to) + " failed: " + std::strerror(errno));
    else
        log("tx " + endpoint(reply.to) + " " + describe(reply.bytes.data()));
}

}  // namespace zncpsim
