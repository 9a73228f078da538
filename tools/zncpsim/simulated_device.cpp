/*
 * Carries out one emulated device's side of the protocol. answer() first lets updatePower bring a
 * restarting or vanished device back once its time has come. It then checks the host's session
 * stamp and sequence, replays the stored reply for a retransmission, and otherwise has reply()
 * build a new one tag by tag from the profile. An acknowledged control tag makes reply() call
 * acceptControl only after the reply is complete, so the acknowledgement still goes out while the
 * device turns silent and forgets its sessions; for that reason answer() looks the session up
 * again afterwards.
 */
#include "tools/zncpsim/simulated_device.h"

#include <algorithm>
#include <cstdio>

namespace zncpsim {

namespace {

constexpr uint8_t kFlagBit = 0x80;
constexpr uint8_t kCommandMask = 0x7F;
constexpr uint8_t kModeMask = 0x07;
constexpr uint8_t kCommandShutdown = 0;

// Every pattern is given the identifier and two unsigned values; a pattern that uses fewer ignores
// the rest, and output longer than 127 characters is cut short.
std::string format(const char *pattern, uint32_t a, unsigned b = 0, unsigned c = 0)
{
    char line[128];
    std::snprintf(line, sizeof line, pattern, a, b, c);
    return line;
}

}  // namespace

SimulatedDevice::SimulatedDevice(uint32_t deviceId, const DeviceProfile &profile)
    : deviceId_(deviceId), profile_(profile), running_(profile.initial)
{
}

void SimulatedDevice::updatePower(uint64_t nowMs, std::string &note)
{
    // A device that vanished through churn returns unchanged, with its mode, flag and sessions as
    // they were.
    if (power_ == Power::Away && nowMs >= backAtMs_) {
        power_ = Power::Running;
        note = format("%08X back", deviceId_);
        return;
    }
    // Off has no way back; only Restarting continues past here, once backAtMs_ has passed.
    if (power_ != Power::Restarting || nowMs < backAtMs_)
        return;
    power_ = Power::Running;
    running_ = requested_;
    // After a restart command, the profile's returnMode and returnFlag replace the requested ones
    // when set; after a shutdown the device returns exactly as it was.
    if (!shutDown_) {
        running_.mode = profile_.returnMode.value_or(requested_.mode);
        running_.flag = profile_.returnFlag.value_or(requested_.flag);
        wrongModeProbesLeft_ = profile_.returnModeProbes;
    }
    note = format("%08X back in mode %u flag %u", deviceId_, running_.mode, running_.flag);
}

bool SimulatedDevice::vanish(uint64_t nowMs, uint32_t ms)
{
    // Bringing the power state up to date first lets a device whose silence has just ended be
    // churned again; the note it produces is dropped.
    std::string note;
    updatePower(nowMs, note);
    if (power_ != Power::Running)
        return false;
    power_ = Power::Away;
    backAtMs_ = nowMs + ms;
    return true;
}

bool SimulatedDevice::restart(uint64_t nowMs)
{
    // Unlike a restart command, this goes through Away, so the device comes back in the same mode
    // and flag and with no return-mode probes.
    if (!vanish(nowMs, profile_.restartMs))
        return false;
    sessions_.clear();
    return true;
}

void SimulatedDevice::comeBack(uint64_t nowMs)
{
    // Pulls the return time forward so the next updatePower, from answer or vanish, finds it due;
    // a command restart or an Off device is left alone.
    if (power_ == Power::Away)
        backAtMs_ = std::min(backAtMs_, nowMs);
}

bool SimulatedDevice::addPollTag(zncp::TagWriter &reply, uint16_t type) const
{
    // Omission counts as success, so the caller's loop goes on with the next tag.
    if (profile_.omitted[type])
        return true;
    const uint8_t status = profile_.status[type];
    if (status != 0)
        return reply.add(type, 1, &status);
    // Value tags are five bytes, a zero byte followed by the 32-bit value through store32; tag 1
    // is two bytes, with the running mode in the second.
    uint8_t tag[5] = {0};
    if (type == 1) {
        tag[1] = running_.mode;
        return reply.add(type, 2, tag);
    }
    zncp::store32(tag + 1, profile_.values[type]);
    return reply.add(type, sizeof tag, tag);
}

bool SimulatedDevice::addControlAck(zncp::TagWriter &reply) const
{
    // Status 0 sends all nine bytes (status, reconnect delay, deadline); any other status sends
    // only the status byte.
    uint8_t ack[9] = {profile_.controlStatus};
    zncp::store32(ack + 1, profile_.reconnectDelayMs);
    zncp::store32(ack + 5, profile_.deadlineMs);
    return reply.add(kTagControl, profile_.controlStatus == 0 ? sizeof ack : 1, ack);
}

bool SimulatedDevice::addProbeReply(zncp::TagWriter &reply)
{
    // The probe bytes are fixed before the countdown, so with returnModeProbes 2 the first two
    // probes report returnMode and the third the requested mode; with 0 the countdown never runs
    // and the other mode stays.
    const uint8_t probe[2] = {0, uint8_t((running_.flag ? kFlagBit : 0) | running_.mode)};
    // A device "still coming up" in another mode reports it for a few probes only.
    if (!shutDown_ && profile_.returnMode && wrongModeProbesLeft_ != 0 && --wrongModeProbesLeft_ == 0)
        running_.mode = requested_.mode;
    return reply.add(kTagReconnect, sizeof probe, probe);
}

void SimulatedDevice::acceptControl(uint8_t request, uint64_t nowMs, std::string &note)
{
    // Bit 7 carries the flag; in the low seven bits 0 means shutdown, and otherwise the low three
    // bits give the mode, so 0x84 asks for mode 4 with flag 1 and 0x0C for mode 4 with flag 0.
    const uint8_t command = request & kCommandMask;
    shutDown_ = command == kCommandShutdown;
    // Shutdown comes back as it was; a restart in the requested mode and flag.
    requested_ = command == kCommandShutdown
                     ? running_
                     : RunningMode{uint8_t(command & kModeMask), uint8_t((request & kFlagBit) ? 1 : 0)};
    // Off is never left, because updatePower has no branch for it.
    if (profile_.neverReturn) {
        power_ = Power::Off;
        sessions_.clear();
        note = format(command == kCommandShutdown ? "%08X shut down for good" : "%08X restarting, never back",
                      deviceId_);
        return;
    }
    power_ = Power::Restarting;
    backAtMs_ = nowMs + profile_.restartMs;
    sessions_.clear();
    note = format(command == kCommandShutdown ? "%08X shutting down for %u ms"
                                              : "%08X restarting for %u ms into mode %u",
                  deviceId_, profile_.restartMs, requested_.mode);
}

std::vector<uint8_t> SimulatedDevice::answer(const uint8_t *request, uint64_t host, uint64_t nowMs,
                                             std::string &note, std::string &refusal)
{
    // Sessions and state are only touched while the device runs; otherwise the request is ignored
    // without a refusal.
    updatePower(nowMs, note);
    if (power_ != Power::Running)
        return {};
    const zncp::PacketHeader header = zncp::readHeader(request);
    // The session restarts at sequence 0, so a repeated sequence-1 request is answered afresh
    // rather than replayed.
    if (header.sequence == zncp::kFirstSequence) {
        // An initializing message opens the host's session, whatever it had before.
        sessions_[host] = Session{header.sessionStamp, 0, {}};
    }
    const auto it = sessions_.find(host);
    if (it == sessions_.end() || it->second.stamp != header.sessionStamp) {
        refusal = "no such session";
        return {};
    }
    // The due sequence wraps in 16 bits: after 65535 the next one expected is 0.
    const uint16_t due = uint16_t(it->second.sequence + 1);
    if (header.sequence == it->second.sequence)
        return it->second.lastReply;  // a retransmission: the reply was lost (or never sent)
    if (header.sequence != due) {
        char text[64];
        std::snprintf(text, sizeof text, "sequence %u where %u was due", header.sequence, unsigned(due));
        refusal = text;
        return {};
    }
    // When answerControl is off, a request with a control tag gets an empty reply, which is still
    // stored, so its retransmission stays unanswered too.
    std::vector<uint8_t> answered = reply(request, nowMs, note);
    // A command may have restarted the device, which forgets its sessions.
    if (const auto session = sessions_.find(host); session != sessions_.end()) {
        session->second.sequence = header.sequence;
        session->second.lastReply = answered;
    }
    // An answered final request ends the session; a restart has forgotten it anyway.
    if ((header.flags & zncp::kFinalFlag) && !answered.empty())
        sessions_.erase(host);
    return answered;
}

std::vector<uint8_t> SimulatedDevice::reply(const uint8_t *request, uint64_t nowMs, std::string &note)
{
    const zncp::PacketHeader header = zncp::readHeader(request);
    // Value-initialized, so the trailer bytes added by the final resize are zero.
    std::vector<uint8_t> reply(zncp::kPacketBufferSize);
    // The writer starts after the header and leaves room for the longest trailer.
    zncp::TagWriter writer(reply.data(), zncp::kHeaderSize,
                           zncp::kPacketBufferSize - zncp::kHeaderSize - zncp::kLongTrailerSize);
    int control = -1;
    zncp::TagReader reader(request + zncp::kHeaderSize, header.dataLength);
    zncp::Tag tag;
    bool fits = true;
    // The first tag that does not fit ends the loop, and the reply goes out with the tags written
    // so far.
    while (fits && reader.next(tag)) {
        if (tag.type >= 1 && tag.type <= kPollTagCount) {
            // A drifting tag grows before it is written, even when it is omitted or status-only,
            // so the first reply already shows the value plus one.
            if (profile_.drifting[tag.type])
                ++profile_.values[tag.type];
            fits = addPollTag(writer, tag.type);
        } else if (tag.type == kTagControl && tag.length >= 1) {
            // The whole request then goes unanswered, its poll tags included.
            if (!profile_.answerControl)
                return {};
            fits = addControlAck(writer);
            // Only an accepted command is acted on; with several control tags, the last one wins.
            if (profile_.controlStatus == 0)
                control = tag.value[0];
        } else if (tag.type == kTagReconnect) {
            fits = addProbeReply(writer);
        } else {
            // A control tag with no value byte also lands here and gets the unsupported status.
            const uint8_t status = kStatusUnsupported;
            fits = writer.add(tag.type, 1, &status);
        }
    }
    // The reply keeps the request header's other fields but takes the profile's kind and only the
    // final flag.
    zncp::PacketHeader out = header;
    out.kind = profile_.kind;
    out.flags = header.flags & zncp::kFinalFlag;
    out.dataLength = uint16_t(writer.position() - zncp::kHeaderSize);
    zncp::writeHeader(reply.data(), out);
    // The trailer's length follows the request's sequence number, through trailerSize.
    reply.resize(writer.position() + zncp::trailerSize(header.sequence));
    // The acknowledgement leaves before the device goes away.
    if (control >= 0)
        acceptControl(uint8_t(control), nowMs, note);
    return reply;
}

}  // namespace zncpsim
