#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_protocol/board_packet.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_host.h"

namespace boardrecovery::test {

struct Sent {
    uint8_t command;
    uint32_t param1;
    uint32_t param2;
    std::vector<uint8_t> payload;
    // Full datagram length, kept beside the decoded payload so tests can check the packet size
    // too.
    size_t size;  // datagram bytes
};

struct Line {
    LogLevel level;
    std::string text;
};

// Records what the engine does; the deadline is driven by hand with expire().
class FakeHost : public FlashHost {
public:
    void log(LogLevel level, const std::string &text) override { lines.push_back({level, text}); }
    void send(const uint8_t *bytes, size_t count) override
    {
        // Keeps the decoded fields for easy asserts, and keeps raw's exact bytes for layout
        // checks.
        BoardPacket p = decodePacket(bytes, count);
        sent.push_back({p.command, p.param1, p.param2,
                        std::vector<uint8_t>(p.payload, p.payload + p.payloadSize), count});
        raw.emplace_back(bytes, bytes + count);
    }
    void setDeadline(uint32_t ms) override { deadline = ms; }
    void clearDeadline() override { deadline.reset(); }
    void finish() override { finished = true; }
    // Counts each call and returns false once aborting is set, which is how a test stops the
    // engine.
    bool pace() override
    {
        ++paces;
        return !aborting;
    }
    void progress(const FlashProgress &p) override { lastProgress = p; }
    // A fixed time instead of the clock, so anything the engine derives from it is the same on
    // every run.
    std::tm localTime() override
    {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 6;
        t.tm_hour = 10;
        t.tm_min = 5;
        return t;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &l : lines)
            out.push_back(l.text);
        return out;
    }
    int count(const std::string &text) const
    {
        int n = 0;
        for (const auto &l : lines)
            n += l.text == text;
        return n;
    }
    int sentCount(uint8_t command) const
    {
        int n = 0;
        for (const auto &s : sent)
            n += s.command == command;
        return n;
    }
    void clear()
    {
        lines.clear();
        sent.clear();
        raw.clear();
    }

    std::vector<Line> lines;
    std::vector<Sent> sent;
    std::vector<std::vector<uint8_t>> raw;
    std::optional<uint32_t> deadline;
    bool finished = false;
    bool aborting = false;
    int paces = 0;
    FlashProgress lastProgress;
};

inline std::vector<uint8_t> replyPacket(uint8_t command, uint8_t status = 0, uint32_t p1 = 0, uint32_t p2 = 0,
                                        const std::vector<uint8_t> &payload = {})
{
    return encodePacket(command, status, p1, p2, payload.data(), payload.size());
}

inline void feed(FlashEngine &engine, const std::vector<uint8_t> &datagram)
{
    engine.onReply(datagram.data(), datagram.size());
}

// Fires the deadline once, as the job does when it expires.
inline void expire(FlashEngine &engine, FakeHost &host)
{
    // The deadline is cleared before onDeadline runs, so a new one the engine sets inside it stays
    // recorded afterwards.
    host.deadline.reset();
    engine.onDeadline();
}

}  // namespace boardrecovery::test
