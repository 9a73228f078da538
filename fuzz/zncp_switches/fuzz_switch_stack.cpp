// The whole switch stack (libzncp_switches over libzncp_lib) with 256 devices in its table:
// half of them online, the rest with their first poll outstanding, restarts running on some,
// one of them already probing. The input is a script of steps against that state: raw
// datagrams, replies to captured requests (valid header, fuzzed flags and tag area), time
// passing, control commands, removals and additions, parameter changes. Afterwards every
// timer runs out and the library is shut down.
//
// Besides the sanitizers, the library's own promises are checked: every event payload begins
// with the size its kind has, and every command the library took ends with exactly one result
// (a second command on the same device replaces the first one's tag without a result for it:
// the library is documented so, and its host never does that).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zncp_lib/host_config.h"
#include "zncp_lib/packet_format.h"
#include "zncp_switches/zncph.h"

namespace {

constexpr uint32_t kFirstDevice = 0xE3140100;
constexpr unsigned kDevices = 256;
constexpr unsigned kOnline = 128;
constexpr unsigned kCommands = 8;
constexpr uint32_t kPeriodMs = 1000;
constexpr uint32_t kNormalMode = 4;
constexpr uintptr_t kDeviceTagBase = 0x10000;
constexpr uintptr_t kControlTagBase = 0x20000;
constexpr uint64_t kDrainMs = 2500;  // past the probes, the control time-outs and deadlines
constexpr unsigned kMaxSteps = 64;

uint32_t addressOf(unsigned device)
{
    // 127.0.1.x in network byte order, as the host hands addresses over.
    const uint8_t bytes[4] = {127, 0, uint8_t(1 + device / 250), uint8_t(1 + device % 250)};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// Manual clock, timers that fire when due (in the order armed when due together), sends kept.
class Host {
public:
    struct Sent {
        std::vector<uint8_t> bytes;
        zncp::PacketHeader header() const { return zncp::readHeader(bytes.data()); }
    };

    void reset()
    {
        now = 0;
        sent.clear();
        timers_.clear();
        nextOrder_ = 0;
        results.clear();
        started.clear();
        latest.clear();
    }

    void advance(uint64_t ms)
    {
        const uint64_t target = now + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            const auto it = timers_.begin();
            now = it->first.first;
            const Timer timer = it->second;
            timers_.erase(it);
            handles_.erase(timer.handle);
            timer.callback(timer.handle, timer.argument);
        }
        now = target;
    }

    static ZncpHostConfig config() { return zncp::hostConfigOf<Host>(); }

    static int onEvent(int kind, const void *payload, uintptr_t tag);

    uint64_t now = 0;
    std::vector<Sent> sent;
    std::map<uintptr_t, int> results;      // control tag: results seen
    std::set<uintptr_t> started;           // commands the library took (DeviceControl gave 0)
    std::map<uint32_t, uintptr_t> latest;  // device: the tag of its latest command

private:
    template <class>
    friend ZncpHostConfig zncp::hostConfigOf();

    struct Timer {
        uint16_t handle;
        ZncpTimerProc callback;
        uint32_t argument;
    };

    static int send(void *context, const void *datagram, unsigned length, uint32_t, uint16_t, int)
    {
        auto *self = static_cast<Host *>(context);
        const auto *bytes = static_cast<const uint8_t *>(datagram);
        if (length >= zncp::kHeaderSize)
            self->sent.push_back({std::vector<uint8_t>(bytes, bytes + length)});
        return 0;
    }
    static uint16_t timerStart(void *context, unsigned ms, ZncpTimerProc callback, uint32_t argument)
    {
        auto *self = static_cast<Host *>(context);
        uint16_t handle = self->nextHandle_;
        while (self->handles_.count(handle) || handle == 0xFFFF)
            ++handle;
        self->nextHandle_ = uint16_t(handle + 1);
        const std::pair<uint64_t, uint64_t> key{self->now + ms, self->nextOrder_++};
        self->timers_[key] = {handle, callback, argument};
        self->handles_[handle] = key;
        return handle;
    }
    static uint16_t timerRestart(void *context, uint16_t handle, unsigned ms)
    {
        auto *self = static_cast<Host *>(context);
        const auto found = self->handles_.find(handle);
        if (found == self->handles_.end())
            return 0xFFFF;
        const Timer timer = self->timers_[found->second];
        self->timers_.erase(found->second);
        const std::pair<uint64_t, uint64_t> key{self->now + ms, self->nextOrder_++};
        self->timers_[key] = timer;
        found->second = key;
        return handle;
    }
    static uint16_t timerCancel(void *context, uint16_t handle)
    {
        auto *self = static_cast<Host *>(context);
        const auto found = self->handles_.find(handle);
        if (found != self->handles_.end()) {
            self->timers_.erase(found->second);
            self->handles_.erase(found);
        }
        return handle;
    }

    std::map<std::pair<uint64_t, uint64_t>, Timer> timers_;
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> handles_;
    uint16_t nextHandle_ = 1;
    uint64_t nextOrder_ = 0;
};

Host host;

int Host::onEvent(int kind, const void *payload, uintptr_t tag)
{
    const auto *words = static_cast<const uint32_t *>(payload);
    switch (kind) {
    case ZNCPH_EVENT_PARAMETERS:
        if (words[0] != 116)
            std::abort();
        break;
    case ZNCPH_EVENT_CONTROL_ACCEPTED:
        if (words[0] != 12)
            std::abort();
        break;
    case ZNCPH_EVENT_CONTROL_RESULT:
        if (words[0] != 8 && words[0] != 16)
            std::abort();
        // Exactly one result per command.
        if (++host.results[tag] > 1)
            std::abort();
        break;
    case ZNCPH_EVENT_LINK:
        if (words[0] != 8 || words[1] < 1 || words[1] > 3)
            std::abort();
        break;
    default:
        std::abort();
    }
    return 0;
}

// Reads the script; past its end every read gives zeros.
class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16()
    {
        const uint16_t low = byte();
        return uint16_t(low | byte() << 8);
    }
    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }
    // Up to count bytes, as many as are left.
    std::vector<uint8_t> bytes(size_t count)
    {
        const size_t n = std::min(count, size_ - std::min(at_, size_));
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Every datagram is a vector of its exact size, so that the sanitizer sees any read past it.
void deliver(const std::vector<uint8_t> &datagram, unsigned fromDevice)
{
    ZNCPH_UDP_HandleReceivedPacket(datagram.data(), unsigned(datagram.size()),
                                   addressOf(fromDevice % kDevices), zncp::kDevicePort, 0);
}

// A reply to a captured request: its header with the reply kind, the given flags and tags.
std::vector<uint8_t> replyTo(const Host::Sent &request, uint16_t flags, const std::vector<uint8_t> &tags)
{
    zncp::PacketHeader header = request.header();
    header.kind = 0x21;
    header.flags = flags;
    header.dataLength = uint16_t(std::min<size_t>(tags.size(), zncp::kPacketBufferSize));
    std::vector<uint8_t> reply(zncp::kHeaderSize + header.dataLength + zncp::trailerSize(header.sequence));
    zncp::writeHeader(reply.data(), header);
    if (header.dataLength != 0)
        std::memcpy(reply.data() + zncp::kHeaderSize, tags.data(), header.dataLength);
    return reply;
}

std::vector<uint8_t> pollTags()
{
    std::vector<uint8_t> tags(zncp::kPacketBufferSize);
    zncp::TagWriter writer(tags.data(), 0, zncp::kPacketBufferSize);
    const uint8_t mode[2] = {0, kNormalMode};
    writer.add(1, sizeof mode, mode);
    for (uint16_t type = 2; type <= 7; ++type) {
        const uint8_t value[5] = {0, 1, 2, 3, uint8_t(type)};
        writer.add(type, sizeof value, value);
    }
    tags.resize(writer.position());
    return tags;
}

std::vector<uint8_t> oneTag(uint16_t type, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> tags(zncp::kTagHeadSize + value.size());
    zncp::TagWriter writer(tags.data(), 0, unsigned(tags.size()));
    writer.add(type, unsigned(value.size()), value.data());
    return tags;
}

// A positive acknowledgement of a command: status 0, then t1 and t2 in milliseconds.
std::vector<uint8_t> acknowledgement(uint32_t t1, uint32_t t2)
{
    std::vector<uint8_t> value(9, 0);
    zncp::store32(value.data() + 1, t1);
    zncp::store32(value.data() + 5, t2);
    return oneTag(ZNCPH_TAG_CONTROL, value);
}

// The latest request sent to the device; nullptr when none.
const Host::Sent *lastRequestTo(uint32_t deviceId)
{
    for (auto it = host.sent.rbegin(); it != host.sent.rend(); ++it)
        if (it->header().deviceId == deviceId)
            return &*it;
    return nullptr;
}

ZncpDeviceConfig deviceConfig(unsigned device, uint32_t period)
{
    ZncpDeviceConfig config{};
    config.size = sizeof config;
    config.deviceId = kFirstDevice + device;
    config.address = addressOf(device);
    config.port = uint16_t(zncp::kDevicePort >> 8 | (zncp::kDevicePort & 0xFF) << 8);
    config.period = period;
    return config;
}

void control(unsigned device, int type, uint32_t command, uint32_t flag, uintptr_t tag)
{
    const uint32_t parameters[3] = {type == 1 ? 12u : 4u, command, flag};
    // A command still running on the device loses its tag to this one, as soon as the library
    // takes it up: when it goes out, and when its send fails (its own result then says so).
    const auto running = host.latest.find(device);
    const bool wasRunning = running != host.latest.end() && host.results[running->second] == 0;
    const bool sent = ZNCPH_DeviceControl(kFirstDevice + device, type, parameters, tag) == 0;
    if (!sent && host.results[tag] == 0)
        return;  // refused for its arguments: nothing changed
    if (wasRunning)
        host.started.erase(running->second);
    host.started.insert(tag);
    host.latest[device] = tag;
}

// 256 devices; the first half answered; restarts on the first few, the first acknowledged so
// that it probes.
void buildState(std::set<unsigned> &present)
{
    host.reset();
    const ZncpHostConfig config = Host::config();
    if (ZNCPH_Initialize(&config, &Host::onEvent, &host) != 0)
        std::abort();
    for (unsigned d = 0; d < kDevices; ++d) {
        const ZncpDeviceConfig device = deviceConfig(d, kPeriodMs);
        if (ZNCPH_AddDeviceToList(&device, kDeviceTagBase + d) != 0)
            std::abort();
        present.insert(d);
    }
    host.advance(5);
    const std::vector<uint8_t> tags = pollTags();
    for (unsigned d = 0; d < kOnline; ++d)
        if (const Host::Sent *request = lastRequestTo(kFirstDevice + d))
            deliver(replyTo(*request, 0, tags), d);
    for (unsigned d = 0; d < kCommands; ++d)
        control(d, 1, kNormalMode, 0, kControlTagBase + d);
    host.advance(20);
    if (const Host::Sent *request = lastRequestTo(kFirstDevice))
        deliver(replyTo(*request, zncp::kFinalFlag, acknowledgement(100, 2000)), 0);
    host.advance(150);  // the first probe is out
}

// Seed scripts made of real replies, written by QV_FUZZ_WRITE_SEEDS=DIR fuzz_switch_stack.
void writeSeeds(const std::string &directory)
{
    auto reply = [](uint8_t back, uint16_t flags, const std::vector<uint8_t> &tags) {
        std::vector<uint8_t> step = {
            1, back, uint8_t(flags), uint8_t(flags >> 8), uint8_t(tags.size()), uint8_t(tags.size() >> 8)};
        step.insert(step.end(), tags.begin(), tags.end());
        return step;
    };
    auto concat = [](std::initializer_list<std::vector<uint8_t>> steps) {
        std::vector<uint8_t> all;
        for (const auto &step : steps)
            all.insert(all.end(), step.begin(), step.end());
        return all;
    };
    const std::vector<uint8_t> wait1s = {3, 100};
    // The probe's answer: status 0 and the running mode.
    const std::vector<uint8_t> probeAnswer = oneTag(ZNCPH_TAG_RECONNECT, {0, kNormalMode});
    const std::vector<uint8_t> refusal = oneTag(ZNCPH_TAG_CONTROL, {5});
    const std::vector<uint8_t> restart = {4, 200, 0, kNormalMode, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> shutdown = {4, 201, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> raw = {0, 130};
    const std::vector<uint8_t> poll =
        replyTo(host.sent.empty() ? Host::Sent{std::vector<uint8_t>(16)} : host.sent.back(), 0, pollTags());
    raw.push_back(uint8_t(poll.size()));
    raw.push_back(uint8_t(poll.size() >> 8));
    raw.insert(raw.end(), poll.begin(), poll.end());
    const std::pair<const char *, std::vector<uint8_t>> seeds[] = {
        {"poll_replies",
         concat({reply(0, 0, pollTags()), reply(1, 0, pollTags()), wait1s, reply(0, 0, pollTags())})},
        {"probe_answered", concat({reply(0, 0, probeAnswer), wait1s, reply(0, 0, probeAnswer)})},
        {"restart_acknowledged", concat({restart, reply(0, zncp::kFinalFlag, acknowledgement(100, 1500)),
                                         wait1s, reply(0, 0, probeAnswer)})},
        {"shutdown_refused", concat({shutdown, reply(0, zncp::kFinalFlag, refusal), wait1s})},
        {"removed_and_added", concat({{5, 3}, wait1s, {5, 3}, {6, 4, 0xF4, 0x01}, wait1s})},
        {"raw_poll_reply", raw},
    };
    for (const auto &[name, bytes] : seeds) {
        if (FILE *file = std::fopen((directory + "/" + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *directory = std::getenv("QV_FUZZ_WRITE_SEEDS")) {
        std::set<unsigned> present;
        buildState(present);
        writeSeeds(directory);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::set<unsigned> present;
    buildState(present);
    Script script(data, size);
    uintptr_t nextControl = kControlTagBase + kCommands;
    for (unsigned step = 0; step < kMaxSteps && !script.done(); ++step) {
        switch (script.byte() % 7) {
        case 0: {  // a raw datagram from a device's address
            const unsigned from = script.byte();
            deliver(script.bytes(script.u16() % (zncp::kPacketBufferSize + 64)), from);
            break;
        }
        case 1:
        case 2: {  // a reply to one of the latest requests, with fuzzed flags and tags
            const unsigned back = script.byte();
            const uint16_t flags = script.u16();
            std::vector<uint8_t> tags = script.bytes(script.u16() % zncp::kPacketBufferSize);
            if (host.sent.empty())
                break;
            const Host::Sent &request = host.sent[host.sent.size() - 1 - back % host.sent.size()];
            deliver(replyTo(request, flags, tags), request.header().deviceId - kFirstDevice);
            break;
        }
        case 3:  // time passes, up to 2.55 s
            host.advance(uint64_t(script.byte()) * 10);
            break;
        case 4: {  // a control command: restart (type 1) or shutdown (type 2)
            const unsigned device = script.byte();
            const int type = 1 + script.byte() % 2;
            const uint32_t command = script.u32() % 8;
            const uint32_t flag = script.u32() % 2;
            control(device, type, command, flag, nextControl++);
            break;
        }
        case 5: {  // removed, or added back
            const unsigned device = script.byte();
            if (present.erase(device)) {
                ZNCPH_RemoveDeviceFromList(kFirstDevice + device);
            } else {
                const ZncpDeviceConfig config = deviceConfig(device, kPeriodMs);
                if (ZNCPH_AddDeviceToList(&config, kDeviceTagBase + device) == 0)
                    present.insert(device);
            }
            break;
        }
        default: {  // a new period (and the same address)
            const unsigned device = script.byte();
            const ZncpDeviceConfig config = deviceConfig(device, script.u16());
            ZNCPH_ChangeDeviceParameters(&config);
            break;
        }
        }
    }
    host.advance(kDrainMs);
    ZNCPH_Shutdown();
    // Shut down, every command the library took has had its one result.
    for (uintptr_t tag : host.started)
        if (host.results[tag] != 1) {
            if (std::getenv("QV_FUZZ_DEBUG"))
                std::fprintf(stderr, "command %lx: %d results\n", (unsigned long)tag, host.results[tag]);
            std::abort();
        }
    return 0;
}
