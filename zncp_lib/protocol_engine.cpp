#include "zncp_lib/protocol_engine.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/neighbour_cache.h"
#include "platform/system_time.h"

namespace zncp {

namespace {

constexpr unsigned kMacLength = 6;

// Host timers carry no context, only the session index: they reach the one initialised engine.
ProtocolEngine *timerOwner = nullptr;

void retransmitTimer(int, uint32_t slot)
{
    if (timerOwner)
        timerOwner->onRetransmitTimer(slot);
}

void keepAliveTimer(int, uint32_t slot)
{
    if (timerOwner)
        timerOwner->onKeepAliveTimer(slot);
}

// The process's copy of the system ARP table. No thread-local state with a destructor may
// live in this library: glibc would then keep it loaded after dlclose, and a host that
// loads the switch library again would find this engine still initialised.
platform::NeighbourCache &systemNeighbours()
{
    static platform::NeighbourCache cache;
    return cache;
}

int checkSystemArp(uint32_t ipv4, const MacAddress &mac)
{
    platform::ArpEntry entry;
    if (!systemNeighbours().lookup(ipv4, entry))
        return -1;
    return entry.macLength == kMacLength && std::memcmp(entry.mac, mac.data(), kMacLength) == 0 ? 0 : 1;
}

uint32_t addressWord(const std::array<uint8_t, 4> &address)
{
    uint32_t word;
    std::memcpy(&word, address.data(), sizeof word);
    return word;
}

}  // namespace

SystemServices defaultSystemServices()
{
    return {checkSystemArp, platform::systemTime};
}

ProtocolEngine::ProtocolEngine(SystemServices services) : services_(services)
{
}

ProtocolEngine::~ProtocolEngine()
{
    if (timerOwner == this)
        timerOwner = nullptr;
}

int ProtocolEngine::initialize(void *context, const ZncpHostConfig *config, const ZncpCallbacks *callbacks)
{
    if (initialized_ || !config || !callbacks)
        return -1;
    if (config->size < sizeof(ZncpHostConfig) || callbacks->size < sizeof(ZncpCallbacks))
        return -1;
    if (!callbacks->onTag || !callbacks->onBegin || !callbacks->onEnd)
        return -1;
    // An announced session is owed its ended call, and every exchange needs timers.
    if (callbacks->opened && !callbacks->ended)
        return -1;
    if (!config->send || !config->timerStart || !config->timerRestart || !config->timerCancel ||
        !config->keyLookup)
        return -1;
    context_ = context;
    host_ = *config;
    host_.size = sizeof host_;
    callbacks_ = *callbacks;
    callbacks_.size = sizeof callbacks_;
    lists_.reset();
    sessions_.fill(Session{});
    initialized_ = true;
    timerOwner = this;
    return 0;
}

int ProtocolEngine::openTagList(int longTrailer)
{
    return lists_.open(longTrailer != 0);
}

int ProtocolEngine::addTagToList(unsigned list, int type, unsigned length, const void *value)
{
    return lists_.addTag(list, type, length, value);
}

bool ProtocolEngine::inUse(long session) const
{
    return session >= 0 && session < long(kSessionCount) && sessions_[session].sessionStamp != 0;
}

bool ProtocolEngine::stillOpen(unsigned slot, uint32_t opening) const
{
    return sessions_[slot].sessionStamp != 0 && sessions_[slot].opening == opening;
}

uint32_t ProtocolEngine::drawSessionStamp() const
{
    // 0 marks a free slot, so a stamp is never 0.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (const uint32_t stamp = uint32_t(services_.systemTime()))
            return stamp;
    return kFallbackSessionStamp;
}

int ProtocolEngine::sendInitializingMessage(const unsigned char address[4], uint32_t deviceId, int list)
{
    // A list the caller never opened (or already handed over) would send stale bytes.
    if (!initialized_ || !address || (list != -1 && !lists_.isOpen(list)))
        return -1;
    const uint32_t stamp = drawSessionStamp();
    unsigned slot = 0;
    while (slot < kSessionCount && sessions_[slot].sessionStamp != 0)
        ++slot;
    if (slot == kSessionCount) {
        // The list became ours with the call; keeping it would leak it for good.
        lists_.release(list);
        return -1;
    }
    Session &s = sessions_[slot];
    s = Session{};
    s.sessionStamp = stamp;
    s.deviceId = deviceId;
    s.opening = ++openings_;
    if (callbacks_.opened) {
        callbacks_.opened(int(slot), deviceId);
        s.announced = true;
    }
    std::memcpy(s.address.data(), address, s.address.size());
    return submit(slot, list, false);
}

int ProtocolEngine::sendPacket(int session, int list, int final)
{
    if (list != -1 && !lists_.isOpen(list))
        return -1;
    if (!inUse(session)) {
        lists_.release(list);
        return -1;
    }
    return submit(unsigned(session), list, final != 0);
}

int ProtocolEngine::submit(unsigned slot, int list, bool final)
{
    Session &s = sessions_[slot];
    // Refused before the header is built: a sequence number consumed by a refused packet
    // would leave a gap that no reply could ever match.
    if (s.current != -1 && s.queued != -1) {
        lists_.release(list);
        return -1;
    }
    list = buildHeader(slot, list, final);
    if (list < 0) {
        endSession(slot, kReasonFailure);
        return -1;
    }
    if (s.current != -1) {
        s.queued = list;
        return 0;
    }
    s.current = list;
    const uint32_t opening = s.opening;
    transmit(slot, list);
    // A failed send may have ended the session, and the host may have reused the slot.
    if (!stillOpen(slot, opening) || s.current != list)
        return 0;
    cancelTimer(slot);
    s.busy = 1;
    startTimer(slot, kRetransmitIntervalMs, retransmitTimer);
    return 0;
}

int ProtocolEngine::buildHeader(unsigned slot, int list, bool final)
{
    if (list == -1 && (list = lists_.open(false)) < 0)
        return -1;
    Session &s = sessions_[slot];
    lists_.markSubmitted(list);
    uint8_t *buffer = lists_.buffer(list);
    PacketHeader header;
    header.deviceId = s.deviceId;
    header.sessionStamp = s.sessionStamp;
    header.sequence = s.nextSeq++;
    header.flags = final ? kFinalFlag : 0;
    header.dataLength = uint16_t(lists_.dataLength(list));
    writeHeader(buffer, header);
    // The trailer is reserved; zeros rather than whatever an earlier packet left there.
    const unsigned trailer = kHeaderSize + header.dataLength;
    std::memset(buffer + trailer, 0, lists_.packetLength(list) - trailer);
    return list;
}

bool ProtocolEngine::addressConfirmed(uint32_t ipv4, uint32_t deviceId) const
{
    return services_.checkArp(ipv4, deviceMac(deviceId)) == 0;
}

int ProtocolEngine::transmit(unsigned slot, int list)
{
    const uint8_t *buffer = lists_.buffer(list);
    uint32_t ipv4 = addressWord(sessions_[slot].address);
    if (ipv4 != 0 && !addressConfirmed(ipv4, load32(buffer + offset::deviceId)))
        ipv4 = 0;
    const int result = host_.send(context_, buffer, lists_.packetLength(list), ipv4, htons(kDevicePort), 0);
    if (result != 0)
        endSession(slot, kReasonFailure);
    return result;
}

void ProtocolEngine::endSession(unsigned slot, int reason)
{
    if (!inUse(slot))
        return;
    Session &s = sessions_[slot];
    if (s.announced) {
        s.announced = false;
        callbacks_.ended(int(slot), reason);
    } else {
        closeSession(int(slot));
    }
}

void ProtocolEngine::startTimer(unsigned slot, unsigned milliseconds, ZncpTimerProc callback)
{
    sessions_[slot].timer = host_.timerStart(context_, milliseconds, callback, slot);
}

void ProtocolEngine::cancelTimer(unsigned slot)
{
    Session &s = sessions_[slot];
    if (s.timer == kNoTimer)
        return;
    const uint16_t timer = s.timer;
    s.timer = kNoTimer;
    host_.timerCancel(context_, timer);
}

int ProtocolEngine::closeSession(int session)
{
    if (!inUse(session))
        return -1;
    Session &s = sessions_[session];
    cancelTimer(unsigned(session));
    lists_.release(s.current);
    lists_.release(s.queued);
    s.current = s.queued = -1;
    s.busy = 0;
    s.announced = false;
    s.sessionStamp = 0;
    return 0;
}

const unsigned char *ProtocolEngine::responseAddress(int session) const
{
    return inUse(session) ? sessions_[session].address.data() : nullptr;
}

void ProtocolEngine::onRetransmitTimer(uint32_t slot)
{
    if (!inUse(slot))
        return;
    Session &s = sessions_[slot];
    s.timer = kNoTimer;  // this one has fired
    if (s.current == -1)
        return;
    uint8_t *flags = lists_.buffer(s.current) + offset::flags;
    const uint16_t value = load16(flags);
    const unsigned retry = ((value & kRetryCountMask) >> kRetryCountShift) + 1;
    if (retry > kMaxRetransmissions) {
        endSession(slot, kReasonFailure);
        return;
    }
    store16(flags, uint16_t((value & ~kRetryCountMask) | (retry << kRetryCountShift)));
    const uint32_t opening = s.opening;
    transmit(slot, s.current);
    if (stillOpen(slot, opening))
        startTimer(slot, kRetransmitIntervalMs, retransmitTimer);
}

void ProtocolEngine::onKeepAliveTimer(uint32_t slot)
{
    if (!inUse(slot))
        return;
    Session &s = sessions_[slot];
    s.timer = kNoTimer;  // this one has fired
    if (s.current == -1)
        submit(slot, -1, false);
}

int ProtocolEngine::handleReceivedPacket(const void *datagram, unsigned length, const unsigned char source[4])
{
    const auto *bytes = static_cast<const uint8_t *>(datagram);
    if (!bytes || !isWellFormedDatagram(bytes, length))
        return -1;
    if (!initialized_)
        return 0;
    const PacketHeader header = readHeader(bytes);
    unsigned slot = 0;
    while (slot < kSessionCount && (sessions_[slot].sessionStamp != header.sessionStamp ||
                                    sessions_[slot].deviceId != header.deviceId))
        ++slot;
    if (slot == kSessionCount)
        return 0;
    Session &s = sessions_[slot];
    if (s.sessionStamp == 0 || s.busy != 1 || header.sequence != s.expectedSeq)
        return 0;

    const uint32_t opening = s.opening;
    cancelTimer(slot);
    lists_.release(s.current);
    s.current = -1;
    ++s.expectedSeq;
    if (s.queued != -1) {
        s.current = s.queued;
        s.queued = -1;
        if (transmit(slot, s.current) == 0)
            startTimer(slot, kRetransmitIntervalMs, retransmitTimer);
    } else {
        s.busy = 0;
        startTimer(slot, kKeepAliveIntervalMs, keepAliveTimer);
    }
    // A failed send of the queued packet has ended the session: its ended call is the last
    // one the host hears of it, and the slot may already hold another session.
    if (!stillOpen(slot, opening))
        return 0;
    if (source)
        std::memcpy(s.address.data(), source, s.address.size());
    if (header.dataLength != 0 && header.dataLength <= length)
        deliverTags(slot, bytes + kHeaderSize, header.dataLength, header.kind);
    // The host may have closed the session from a callback and opened another in its slot.
    if ((header.flags & kFinalFlag) && stillOpen(slot, opening))
        endSession(slot, kReasonFinished);
    return 0;
}

void ProtocolEngine::deliverTags(unsigned slot, const uint8_t *area, unsigned length, uint8_t kind)
{
    TagReader reader(area, length);
    Tag tag;
    bool begun = false;
    while (reader.next(tag)) {
        if (!begun) {
            callbacks_.onBegin(int(slot), kind);
            begun = true;
        }
        const uint32_t status = tag.length != 0 ? tag.value[0] : 0;
        const unsigned payloadLength = tag.length > 1 ? tag.length - 1u : 0u;
        callbacks_.onTag(int(slot), tag.type, payloadLength, payloadLength ? tag.value + 1 : nullptr, status);
    }
    if (begun)
        callbacks_.onEnd(int(slot));
}

}  // namespace zncp
