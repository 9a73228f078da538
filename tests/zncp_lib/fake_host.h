/*
 * Drives a zncp::ProtocolEngine in tests without sockets or real time. The engine's host record
 * comes from hostConfigOf<FakeHost>, and its callbacks and system services are static functions
 * that reach the test's host through current(). Sends and callbacks are appended to public vectors
 * the test inspects. Timers sit in a map keyed by handle and fire only when advance moves the
 * manual clock. replyTo builds a device reply from a captured request so a test can feed it back
 * through receive.
 */
#pragma once
// A host for the protocol engine under test: records what is sent and every callback,
// runs timers on a manual clock, and answers the ARP check and the system clock as told.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zncp_lib/host_config.h"
#include "zncp_lib/packet_format.h"
#include "zncp_lib/protocol_engine.h"

namespace zncp_test {

// One captured send: the bytes are copied at send time, atMs is the manual clock then, and ipv4
// and port are as the engine passed them.
struct SentPacket {
    std::vector<uint8_t> bytes;
    uint32_t ipv4;
    uint16_t port;
    uint64_t atMs;
    zncp::PacketHeader header() const { return zncp::readHeader(bytes.data()); }
    // The retry count lives in the header flags and is taken out with the mask and shift; the
    // header is parsed again on each call.
    unsigned retryCount() const { return (header().flags & zncp::kRetryCountMask) >> zncp::kRetryCountShift; }
};

class FakeHost {
public:
    // Each construction overwrites current() and destruction clears it, so the static callbacks
    // act on the most recently constructed host.
    FakeHost() { current() = this; }
    ~FakeHost() { current() = nullptr; }
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    static FakeHost *&current()
    {
        static FakeHost *host = nullptr;
        return host;
    }

    ZncpHostConfig config() { return zncp::hostConfigOf<FakeHost>(); }

    ZncpCallbacks callbacks()
    {
        ZncpCallbacks c{};
        c.size = sizeof c;
        c.opened = opened;
        c.ended = ended;
        c.onTag = onTag;
        c.onBegin = onBegin;
        c.onEnd = onEnd;
        return c;
    }

    zncp::SystemServices services() { return {checkArp, systemTime}; }

    // Fires every timer due up to now + ms, in order of their due time.
    void advance(uint64_t ms)
    {
        // Picks the earliest timer due at or before the target, sets now to its due time, and
        // fires it, then searches again. Timers that a callback starts and that fall due by the
        // target fire in the same call. Ties go to the lowest handle. Example: now 0, A due 30, B
        // due 10, advance(50) fires B at 10, then A at 30, and ends with now at 50.
        const uint64_t target = now + ms;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.dueMs <= target &&
                    (next == timers_.end() || it->second.dueMs < next->second.dueMs))
                    next = it;
            if (next == timers_.end())
                break;
            now = next->second.dueMs;
            const Timer timer = next->second;
            const uint16_t handle = next->first;
            // Erased before the callback, so the callback can start or cancel timers without
            // touching this record.
            timers_.erase(next);
            timer.callback(handle, timer.argument);
        }
        now = target;
    }

    // Deliver a datagram as if it came from source.
    int receive(zncp::ProtocolEngine &engine, const std::vector<uint8_t> &datagram,
                std::array<uint8_t, 4> source = {127, 0, 0, 1})
    {
        return engine.handleReceivedPacket(datagram.data(), unsigned(datagram.size()), source.data());
    }

    uint64_t now = 0;
    std::vector<SentPacket> sent;
    std::vector<std::string> events;
    // Returned to the engine from every send, so a test can make sends fail.
    int sendResult = 0;
    // When true and engine is set, the ended callback closes the session itself.
    bool closeOnEnded = true;
    zncp::ProtocolEngine *engine = nullptr;  // for hosts that close sessions from callbacks
    // Returned from every ARP check; each query is also appended to arpQueries.
    int arpResult = -1;
    std::vector<std::pair<uint32_t, zncp::MacAddress>> arpQueries;
    std::vector<uint64_t> clockReadings;  // consumed front first; then 0x1234567800000042
    // Run inside onEnd, to act as a host that reacts to a reply.
    std::function<void(int session)> onEndAction;

private:
    template <class Host>
    friend ZncpHostConfig zncp::hostConfigOf();

    struct Timer {
        uint64_t dueMs;
        ZncpTimerProc callback;
        uint32_t argument;
    };

    static int send(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port, int)
    {
        auto *host = static_cast<FakeHost *>(context);
        const auto *bytes = static_cast<const uint8_t *>(datagram);
        host->sent.push_back({std::vector<uint8_t>(bytes, bytes + length), ipv4, port, host->now});
        return host->sendResult;
    }
    // Handles count up from 1 and are not reused until the 16-bit counter wraps; the due time is
    // now + ms with no rounding.
    static uint16_t timerStart(void *context, unsigned ms, ZncpTimerProc callback, uint32_t argument)
    {
        auto *host = static_cast<FakeHost *>(context);
        const uint16_t handle = host->nextHandle_++;
        host->timers_[handle] = {host->now + ms, callback, argument};
        return handle;
    }
    // Returns the handle and leaves the timer's due time as it was.
    static uint16_t timerRestart(void *, uint16_t handle, unsigned) { return handle; }
    // Cancelling an unknown or fired handle erases nothing and still returns the handle.
    static uint16_t timerCancel(void *context, uint16_t handle)
    {
        static_cast<FakeHost *>(context)->timers_.erase(handle);
        return handle;
    }
    static int keyLookup(unsigned char *, uint32_t) { return -1; }
    static int opened(int session, uint32_t id)
    {
        return record("opened " + std::to_string(session) + " " + std::to_string(id));
    }
    // The event is recorded before the session is closed, so it comes first in events.
    static int ended(int session, int reason)
    {
        record("ended " + std::to_string(session) + " " + std::to_string(reason));
        if (current()->closeOnEnded && current()->engine)
            current()->engine->closeSession(session);
        return 0;
    }
    // Builds one line per tag; a null payload adds " null". For example, session 3, type 7, status
    // 0 and bytes {1, 2} give "tag 3 7 status 0 payload 1 2".
    static int onTag(int session, int type, unsigned length, const unsigned char *payload, uint32_t status)
    {
        std::string text = "tag " + std::to_string(session) + " " + std::to_string(type) + " status " +
                           std::to_string(status) + " payload";
        if (!payload)
            text += " null";
        for (unsigned i = 0; i < length; ++i)
            text += " " + std::to_string(payload[i]);
        return record(text);
    }
    static int onBegin(int session, int kind)
    {
        return record("begin " + std::to_string(session) + " " + std::to_string(kind));
    }
    // The end event is recorded before onEndAction runs, so whatever the action causes is logged
    // after it.
    static int onEnd(int session)
    {
        record("end " + std::to_string(session));
        if (current()->onEndAction)
            current()->onEndAction(session);
        return 0;
    }
    static int record(std::string event)
    {
        current()->events.push_back(std::move(event));
        return 0;
    }
    static int checkArp(uint32_t ipv4, const zncp::MacAddress &mac)
    {
        current()->arpQueries.emplace_back(ipv4, mac);
        return current()->arpResult;
    }
    // Readings are returned front first and removed as used; once the vector is empty, every call
    // gets the fixed value.
    static uint64_t systemTime()
    {
        auto &readings = current()->clockReadings;
        if (readings.empty())
            return 0x1234567800000042ull;
        const uint64_t value = readings.front();
        readings.erase(readings.begin());
        return value;
    }

    std::map<uint16_t, Timer> timers_;
    uint16_t nextHandle_ = 1;
};

// A device's reply to a request: same identifier, stamp and sequence; tags given as
// (type, value bytes); trailer by the sequence rule unless told.
inline std::vector<uint8_t> replyTo(const SentPacket &request,
                                    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &tags = {},
                                    uint16_t flags = 0, uint8_t kind = 0x21)
{
    // The header is copied from the request, so identifier, stamp and sequence match. Each tag is
    // appended as a 16-bit type, a 16-bit length and its value. The header is written last, once
    // dataLength is known: one 3-byte tag gives kTagHeadSize + 3.
    zncp::PacketHeader header = request.header();
    std::vector<uint8_t> datagram(zncp::kHeaderSize);
    for (const auto &[type, value] : tags) {
        const size_t at = datagram.size();
        datagram.resize(at + zncp::kTagHeadSize);
        zncp::store16(&datagram[at], type);
        zncp::store16(&datagram[at + 2], uint16_t(value.size()));
        datagram.insert(datagram.end(), value.begin(), value.end());
    }
    header.kind = kind;
    header.flags = flags;
    header.dataLength = uint16_t(datagram.size() - zncp::kHeaderSize);
    zncp::writeHeader(datagram.data(), header);
    // The trailer's size depends on the sequence, and resize fills it with zero bytes.
    datagram.resize(datagram.size() + zncp::trailerSize(header.sequence));
    return datagram;
}

}  // namespace zncp_test
