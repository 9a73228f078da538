// The switch library's timing on a manual clock: what the wall-clock suites can only bound,
// pinned to the millisecond. The library runs over the real protocol library; the host's
// timers fire exactly when due, and the "device" is the test answering the captured requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/event_recorder.h"
#include "zncp_lib/host_config.h"
#include "zncp_lib/packet_format.h"
#include "zncp_switches/zncph.h"

namespace {

using testsupport::EventRecorder;
using testsupport::ExpectedEvent;

// Device ID shared by every case: added in bringOnline, addressed by sendRestart and removed after
// each case.
constexpr uint32_t kDevice = 0xE3140070;
// Tag handed over with the device when it is added; LINK events are matched against it with
// testsupport::link.
constexpr uintptr_t kDeviceTag = 0x1000;
// Tag handed over with each restart command, so that command's events carry it.
constexpr uintptr_t kControlTag = 0x2000;
// Mode the restart asks for; poll answers report it in tag 1, and a reconnect answer carrying it
// is what counts as the device being back.
constexpr uint32_t kNormalMode = 4;
constexpr uint16_t kTagControl = ZNCPH_TAG_CONTROL;
constexpr uint16_t kTagReconnect = ZNCPH_TAG_RECONNECT;

// The host: a manual clock, timers that fire exactly when due (in the order they were
// armed when due together), every datagram captured.
class ManualHost {
public:
    // The static callbacks ignore their context pointer and reach the host through here; the first
    // call also initializes the library, once for the whole test binary.
    static ManualHost &instance()
    {
        static ManualHost host;
        return host;
    }

    // A captured datagram and the manual-clock time at which the library sent it.
    struct Sent {
        std::vector<uint8_t> bytes;
        uint64_t atMs;
        zncp::PacketHeader header() const { return zncp::readHeader(bytes.data()); }
        // Walks the tags of the data section (dataLength bytes after the header) and reports
        // whether any has this type; this is how polls (tag 1) are told from control and reconnect
        // requests.
        bool has(uint16_t type) const
        {
            zncp::TagReader reader(bytes.data() + zncp::kHeaderSize, header().dataLength);
            for (zncp::Tag tag; reader.next(tag);)
                if (tag.type == type)
                    return true;
            return false;
        }
    };

    // Fires due timers in (due time, arming order) and sets now to each one's due time before its
    // callback, so sends and new timers made inside see the exact time. The timer is copied and
    // erased first, so a callback may arm or cancel timers without breaking the loop, and one
    // armed inside and due within the window fires in the same call. Example: now 1000000,
    // advance(20), a timer due at 1000010 fires with now 1000010, then now ends at 1000020.
    void advance(uint64_t ms)
    {
        const uint64_t target = now + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            const auto it = timers_.begin();
            now = it->first.first;
            const Timer timer = it->second;
            timers_.erase(it);
            timer.callback(timer.handle, timer.argument);
        }
        now = target;
    }
    // A target in the past advances by 0, which still runs any timer already due.
    void advanceTo(uint64_t ms) { advance(ms > now ? ms - now : 0); }

    // The device answers the latest request with these tags (status byte first in each value).
    void answer(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &tags, uint16_t flags = 0)
    {
        // A fatal assertion here returns only from answer; the caller goes on and its comparison
        // then fails.
        ASSERT_FALSE(sent.empty());
        const zncp::PacketHeader request = sent.back().header();
        std::vector<uint8_t> reply(zncp::kPacketBufferSize);
        zncp::TagWriter writer(reply.data(), zncp::kHeaderSize, 1000);
        for (const auto &[type, value] : tags)
            writer.add(type, unsigned(value.size()), value.data());
        // Starts from the latest request's header, so the reply keeps its sequence; only kind,
        // flags and data length are replaced.
        zncp::PacketHeader header = request;
        header.kind = 0x21;
        header.flags = flags;
        header.dataLength = uint16_t(writer.position() - zncp::kHeaderSize);
        zncp::writeHeader(reply.data(), header);
        // Header, tags and the trailer, whose size depends on the sequence.
        reply.resize(writer.position() + zncp::trailerSize(header.sequence));
        // From address 0: the session keeps no address, so no neighbour look-up is made.
        ZNCPH_UDP_HandleReceivedPacket(reply.data(), unsigned(reply.size()), 0, 0, 0);
    }
    // A full poll answer: tag 1 with status 0 and kNormalMode, tags 2 to 7 each with status 0,
    // three bytes and the tag's own type.
    void answerPoll()
    {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> tags;
        tags.push_back({1, {0, kNormalMode}});
        for (uint16_t type = 2; type <= 7; ++type)
            tags.push_back({type, {0, 1, 2, 3, uint8_t(type)}});
        answer(tags);
    }
    // Status 0, then t1 at offset 1 and t2 at offset 5, sent as a final reply to the latest
    // request; the cases show the library raising 40 and 90 to 100 and 150.
    void acknowledge(uint32_t t1, uint32_t t2)
    {
        std::vector<uint8_t> ack(9, 0);
        zncp::store32(ack.data() + 1, t1);
        zncp::store32(ack.data() + 5, t2);
        answer({{kTagControl, ack}}, zncp::kFinalFlag);
    }

    // Times of the requests that carry this tag, from index from on (first sendings only,
    // not the protocol library's retransmissions).
    std::vector<uint64_t> timesOf(uint16_t type, size_t from = 0) const
    {
        std::vector<uint64_t> times;
        for (size_t i = from; i < sent.size(); ++i)
            if (sent[i].has(type) && (sent[i].header().flags & zncp::kRetryCountMask) == 0)
                times.push_back(sent[i].atMs);
        return times;
    }
    // Time of the first event matching expected at or after from.
    std::optional<uint64_t> timeOf(const ExpectedEvent &expected, size_t from = 0) const
    {
        // Event times are the manual clock, stored in 32 bits by onEvent.
        const size_t at = events.find(expected, from);
        return at == EventRecorder::npos ? std::nullopt : std::optional<uint64_t>(events.events()[at].atMs);
    }

    uint64_t now = 1000000;  // far from 0, so "never" and "at 0" differ
    std::vector<Sent> sent;
    EventRecorder events;

private:
    // Lets hostConfigOf reach the private static callbacks below.
    template <class Host>
    friend ZncpHostConfig zncp::hostConfigOf();

    // Runs once, from instance(); a failing initialization is reported but the host is still
    // built.
    ManualHost()
    {
        const ZncpHostConfig config = zncp::hostConfigOf<ManualHost>();
        EXPECT_EQ(ZNCPH_Initialize(&config, &ManualHost::onEvent, this), 0);
    }
    struct Timer {
        uint16_t handle;
        ZncpTimerProc callback;
        uint32_t argument;
    };
    // Every send succeeds at once; nothing goes out on a wire, the test answers from sent.
    static int send(void *, const void *datagram, unsigned length, uint32_t, uint16_t, int)
    {
        const auto *bytes = static_cast<const uint8_t *>(datagram);
        instance().sent.push_back({std::vector<uint8_t>(bytes, bytes + length), instance().now});
        return 0;
    }
    // Keyed by (due time, arming order), so timers due together fire in the order they were armed.
    // Handles count up from 1 and wrap with uint16_t.
    static uint16_t timerStart(void *, unsigned ms, ZncpTimerProc callback, uint32_t argument)
    {
        ManualHost &self = instance();
        const uint16_t handle = self.nextHandle_++;
        self.timers_[{self.now + ms, self.nextOrder_++}] = {handle, callback, argument};
        return handle;
    }
    // Nothing is re-armed: the timer keeps its first due time and its handle.
    static uint16_t timerRestart(void *, uint16_t handle, unsigned) { return handle; }
    // A linear search by handle that removes the first match; an unknown or already fired handle
    // changes nothing.
    static uint16_t timerCancel(void *, uint16_t handle)
    {
        auto &timers = instance().timers_;
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second.handle == handle) {
                timers.erase(it);
                break;
            }
        return handle;
    }
    // Records each event with the current manual time; the event is always accepted with 0.
    static int onEvent(int kind, const void *payload, uintptr_t tag)
    {
        instance().events.record(kind, payload, tag, uint32_t(instance().now));
        return 0;
    }

    // Ordered by due time, then by arming order.
    std::map<std::pair<uint64_t, uint64_t>, Timer> timers_;
    uint16_t nextHandle_ = 1;
    uint64_t nextOrder_ = 0;
};

// One device, online: added, first poll answered. Returns the time of that answer.
uint64_t bringOnline(uint32_t periodMs)
{
    ManualHost &host = ManualHost::instance();
    // Zero-initialized apart from the fields set below.
    ZncpDeviceConfig device{};
    device.size = 4;
    device.deviceId = kDevice;
    device.period = periodMs;
    EXPECT_EQ(ZNCPH_AddDeviceToList(&device, kDeviceTag), 0);
    // Lets the library send its first poll, since answerPoll answers the latest captured request.
    host.advance(5);
    host.answerPoll();
    // answer moves no clock, so this is the time of the answer.
    return host.now;
}

void sendRestart()
{
    // Asks for kNormalMode; every restart case issues the same command.
    const uint32_t command[3] = {12, kNormalMode, 0};
    EXPECT_EQ(ZNCPH_DeviceControl(kDevice, 1, command, kControlTag), 0);
}

// Results are compared whole; -1 in a result marks something that never happened.
struct Case {
    const char *what;
    uint32_t periodMs;
    // Runs the scenario from the online device at time `online`; returns what to compare.
    std::function<std::vector<int64_t>(ManualHost &, uint64_t online)> run;
    std::vector<int64_t> expected;
};

TEST(SwitchTiming, OnTheManualClock)
{
    const Case cases[] = {
        {"the next poll goes out one 10 ms tick before the period after a reply",
         1000,
         [](ManualHost &host, uint64_t online) {
             // Only polls sent after coming online are counted.
             const size_t from = host.sent.size();
             host.advance(3000);
             const std::vector<uint64_t> polls = host.timesOf(1, from);
             // at throws if no poll went out, which fails the test.
             return std::vector<int64_t>{int64_t(polls.at(0) - online)};
         },
         {990}},
        {"a poll unanswered for a period under 1050 ms closes the session and opens a new one",
         500,
         [](ManualHost &host, uint64_t online) {
             const size_t events = host.events.size();
             host.advance(490);  // the poll in the open session
             // The poll left unanswered; the times below are measured from it.
             const uint64_t asked = host.now;
             host.advance(1000);
             const auto lost = host.timeOf(testsupport::link(1, kDeviceTag), events);
             const auto fresh = host.timeOf(testsupport::link(2, kDeviceTag), events);
             // Expected: poll at +490, no LINK 1, LINK 2 at +500 after the poll.
             return std::vector<int64_t>{int64_t(asked - online), lost ? int64_t(*lost - asked) : -1,
                                         fresh ? int64_t(*fresh - asked) : -1};
         },
         // Closed by the poll time-out at +500 (no LINK 1: polling goes straight on in a new session).
         {490, -1, 500}},
        {"the control time-out is the poll period",
         800,
         [](ManualHost &host, uint64_t) {
             // The device never acknowledges, so the command can end only by its time-out.
             sendRestart();
             const uint64_t sent = host.now;
             const size_t from = host.events.size();
             host.advance(3000);
             // The period here is 800 ms, so a failure at +800 ties the time-out to it.
             const auto failed = host.timeOf(testsupport::result(-851), from);
             return std::vector<int64_t>{failed ? int64_t(*failed - sent) : -1};
         },
         {800}},
        {"a session lost before the acknowledgement ends the command with -851 at 1050 ms",
         3000,
         [](ManualHost &host, uint64_t) {
             sendRestart();
             const uint64_t sent = host.now;
             const size_t from = host.events.size();
             // The 3000 ms period puts the next poll, and any poll time-out, past the 1050 ms
             // being pinned.
             host.advance(5000);
             const auto failed = host.timeOf(testsupport::result(-851), from);
             // The count guards against a second -851 for the same command.
             return std::vector<int64_t>{failed ? int64_t(*failed - sent) : -1,
                                         int64_t(host.events.count(testsupport::result(-851)))};
         },
         {1050, 1}},
        {"t1 is raised to 100 ms and t2 to t1 + 50; the first probe follows t1, then every 600 ms",
         3000,
         [](ManualHost &host, uint64_t) {
             sendRestart();
             host.advance(20);
             const size_t events = host.events.size();
             // Answered 20 ms after the command, when the captured request is the control request.
             host.acknowledge(40, 90);
             const uint64_t acknowledged = host.now;
             const size_t from = host.sent.size();
             host.advance(2000);
             const auto accepted = host.events.find({ZNCPH_EVENT_CONTROL_ACCEPTED, {}}, events);
             const auto deadline = host.timeOf(testsupport::result(-13), events);
             const std::vector<uint64_t> probes = host.timesOf(kTagReconnect, from);
             // Third word of the accepted event: the deadline as the library raised it.
             return std::vector<int64_t>{
                 accepted == EventRecorder::npos ? -1 : int64_t(host.events.events()[accepted].words[2]),
                 probes.empty() ? -1 : int64_t(probes[0] - acknowledged),
                 deadline ? int64_t(*deadline - acknowledged) : -1};
         },
         // Deadline 150: not back by then (the test never answers the probe).
         {150, 100, 150}},
        {"probes every 600 ms until the device answers in the requested mode",
         3000,
         [](ManualHost &host, uint64_t) {
             sendRestart();
             host.advance(20);
             host.acknowledge(500, 10000);
             const uint64_t acknowledged = host.now;
             const size_t from = host.sent.size();
             // Just long enough for three probes at +500, +1100 and +1700.
             host.advance(500 + 600 + 600 + 5);
             const std::vector<uint64_t> probes = host.timesOf(kTagReconnect, from);
             // Answers the last probe with status 0 and the requested mode.
             host.answer({{kTagReconnect, {0, kNormalMode}}});
             std::vector<int64_t> seen;
             for (uint64_t at : probes)
                 seen.push_back(int64_t(at - acknowledged));
             // A single success result with kNormalMode is expected.
             seen.push_back(int64_t(host.events.count(testsupport::result(0, kNormalMode, 0))));
             return seen;
         },
         {500, 1100, 1700, 1}},
        {"a refused command opens a new session for the next poll at once, with no link lost",
         1000,
         [](ManualHost &host, uint64_t) {
             sendRestart();
             host.advance(20);
             const size_t from = host.sent.size();
             const size_t events = host.events.size();
             // A final control reply whose status is 7 instead of 0.
             host.answer({{kTagControl, {7}}}, zncp::kFinalFlag);
             const uint64_t refused = host.now;
             host.advance(100);
             const std::vector<uint64_t> polls = host.timesOf(1, from);
             // The first datagram after the refusal must start a session at kFirstSequence.
             const bool fresh = !polls.empty() && host.sent[from].header().sequence == zncp::kFirstSequence;
             // Expected: poll at once, fresh session, no LINK 1 ever, a LINK 2 after the refusal.
             return std::vector<int64_t>{
                 polls.empty() ? -1 : int64_t(polls[0] - refused), fresh ? 1 : 0,
                 int64_t(host.events.count(testsupport::link(1, kDeviceTag))),
                 host.events.find(testsupport::link(2, kDeviceTag), events) == EventRecorder::npos ? 0 : 1};
         },
         {0, 1, 0, 1}},
        {"a deadline due with a probe ends the command with -13, never -759",
         3000,
         [](ManualHost &host, uint64_t) {
             sendRestart();
             host.advance(20);
             host.acknowledge(100, 700);  // probes at 100 and 700: the second with the deadline
             host.advance(3000);
             return std::vector<int64_t>{int64_t(host.events.count(testsupport::result(-13))),
                                         int64_t(host.events.count(testsupport::result(-759)))};
         },
         {1, 0}},
    };
    ManualHost &host = ManualHost::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Logs start empty, so indices and counts are per case; the clock and timers run on.
        host.events.clear();
        host.sent.clear();
        const uint64_t online = bringOnline(c.periodMs);
        EXPECT_EQ(c.run(host, online), c.expected) << host.events.dump();
        // The same device ID is added again by the next case.
        EXPECT_EQ(ZNCPH_RemoveDeviceFromList(kDevice), 0);
        host.advance(5000);  // whatever the removal left behind runs out
    }
}

}  // namespace
