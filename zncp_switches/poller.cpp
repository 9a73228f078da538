#include "zncp_switches/poller.h"

#include <cstring>

#include "zncp_lib/zncp.h"

namespace zncph {

namespace {

// Room for a 16-byte trailer: a session's first packet needs one.
constexpr int kLongTrailer = 1;

// The protocol library sends a keep-alive after 1000 ms of silence in a session, armed
// just before our next poll. With a period that is a whole number of seconds both would
// go out together, taking two of the 256 tag lists per device: with more than 128
// devices the pool runs dry and sessions fail. A poll one timer tick early is in flight
// when the keep-alive comes due, which then stays at home.
constexpr uint32_t kAheadOfKeepAliveMs = 10;

uint32_t nextPollDelay(uint32_t period)
{
    return period > kAheadOfKeepAliveMs ? period - kAheadOfKeepAliveMs : period;
}

}  // namespace

int Poller::poll(DeviceEntry &entry)
{
    // The timer is armed first, so a poll that cannot be built is simply retried.
    host_.startTimer(entry.timer, entry.period, TimerKind::PollTimeout, table_.indexOf(entry));
    const bool fresh = entry.session == kNoSession;

    const int list = ZNCP_OpenTagList(kLongTrailer);
    if (list < 0)
        return -1;
    for (int tag = kFirstPollTag; tag <= kLastPollTag; ++tag)
        ZNCP_AddTagToList(unsigned(list), tag, 0, nullptr);

    int rc;
    if (fresh) {
        unsigned char address[4];
        static_assert(sizeof address == sizeof entry.address);
        std::memcpy(address, &entry.address, sizeof address);
        rc = ZNCP_SendInitializingMessage(address, entry.deviceId, list);
    } else {
        rc = ZNCP_SendPacket_Host(entry.session, list, 0);
    }
    if (rc != 0) {
        // A session that refused the packet would otherwise live on unseen.
        if (!fresh && entry.session != kNoSession)
            ZNCP_CloseSession(entry.session);
        entry.session = kNoSession;
        host_.link(entry, kLinkLost);
        return rc;
    }
    entry.phase = fresh ? kPhaseNewOrAnswered : kPhaseUnanswered;
    entry.mode = Mode::Polling;
    host_.link(entry, fresh ? kLinkConnecting : kLinkAnswering);
    return 0;
}

void Poller::backToPolling(DeviceEntry &entry)
{
    host_.cancelTimer(entry.deadlineTimer);
    entry.mode = Mode::Polling;
    entry.phase = kPhaseUnanswered;
    entry.handlers = Handlers::Polling;
    poll(entry);
}

void Poller::onTimeout(DeviceEntry &entry)
{
    // An open session that left a whole period unanswered is dropped; a new session
    // gets one full period before it is judged.
    if (entry.phase == kPhaseUnanswered && entry.session != kNoSession) {
        ZNCP_CloseSession(entry.session);
        entry.session = kNoSession;
    }
    poll(entry);
}

int Poller::onBegin(DeviceEntry &entry, int kind)
{
    host_.cancelTimer(entry.timer);
    entry.parameters.beginReply(uint8_t(kind), ZNCP_GetResponseIP(entry.session));
    return 0;
}

int Poller::onTag(DeviceEntry &entry, int type, unsigned length, const unsigned char *payload,
                  uint32_t status)
{
    entry.parameters.addTag(type, length, payload, uint8_t(status));
    return 0;
}

int Poller::onEnd(DeviceEntry &entry)
{
    if (entry.parameters.endReply()) {
        entry.phase = kPhaseNewOrAnswered;
        host_.link(entry, kLinkAnswering);
        host_.parameters(entry);
    }
    // The next poll goes out one period after each completed reply.
    host_.startTimer(entry.timer, nextPollDelay(entry.period), TimerKind::PollTimeout, table_.indexOf(entry));
    return 0;
}

}  // namespace zncph
