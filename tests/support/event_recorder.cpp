/*
 * Keeps a copy of each library event and answers questions about the list. `record` stores a
 * payload whose first word is its own byte size, cut to whole words and capped at 116 bytes.
 * `matches` compares the kind, the tag only when the expectation sets one, and only the leading
 * words the expectation lists. `find`, `containsInOrder` and `count` are all built on `matches`.
 * The free functions build expectations whose first word is the payload size, so a size mismatch
 * alone rejects an event.
 */
#include "tests/support/event_recorder.h"

#include <cstdio>
#include <cstring>

#include "zncp_switches/zncph.h"

namespace testsupport {

namespace {

// Largest payload the library sends: the parameter report.
constexpr uint32_t kMaxPayloadBytes = 116;

const char *kindName(int kind)
{
    switch (kind) {
    case ZNCPH_EVENT_PARAMETERS:
        return "PARAMETERS";
    case ZNCPH_EVENT_CONTROL_ACCEPTED:
        return "ACCEPTED";
    case ZNCPH_EVENT_CONTROL_RESULT:
        return "RESULT";
    case ZNCPH_EVENT_LINK:
        return "LINK";
    default:
        return "?";
    }
}

}  // namespace

void EventRecorder::record(int kind, const void *payload, uintptr_t tag, uint32_t atMs)
{
    // Without a payload the event keeps no words, so only expectations with no words can match it.
    RecordedEvent event{kind, {}, tag, atMs};
    if (payload != nullptr) {
        uint32_t size;
        // The size word is copied out because the payload pointer need not be aligned for a
        // uint32_t read.
        std::memcpy(&size, payload, sizeof size);
        if (size > kMaxPayloadBytes)
            size = kMaxPayloadBytes;
        // Division drops a partial word: a size of 10 keeps 2 words and the cap of 116 keeps 29. A
        // size under 4 keeps none.
        event.words.resize(size / sizeof(uint32_t));
        std::memcpy(event.words.data(), payload, event.words.size() * sizeof(uint32_t));
    }
    events_.push_back(std::move(event));
}

bool EventRecorder::matches(const RecordedEvent &event, const ExpectedEvent &expected)
{
    if (event.kind != expected.kind || (expected.tag && *expected.tag != event.tag))
        return false;
    // A recorded payload shorter than the expectation never matches, even if every word it has
    // agrees.
    if (event.words.size() < expected.words.size())
        return false;
    for (size_t i = 0; i < expected.words.size(); ++i)
        if (event.words[i] != expected.words[i])
            return false;
    return true;
}

size_t EventRecorder::find(const ExpectedEvent &expected, size_t from) const
{
    for (size_t i = from; i < events_.size(); ++i)
        if (matches(events_[i], expected))
            return i;
    return npos;
}

bool EventRecorder::containsInOrder(const std::vector<ExpectedEvent> &expected, size_t from) const
{
    // With an empty list this returns true at once.
    size_t at = from;
    for (const ExpectedEvent &e : expected) {
        at = find(e, at);
        if (at == npos)
            return false;
        // Moving past the match keeps one event from satisfying two expectations in a row.
        ++at;
    }
    return true;
}

size_t EventRecorder::count(const ExpectedEvent &expected) const
{
    size_t n = 0;
    for (const RecordedEvent &event : events_)
        n += matches(event, expected) ? 1 : 0;
    return n;
}

std::string EventRecorder::dump(size_t from) const
{
    std::string text;
    // snprintf cuts any longer header to fit the 96-byte buffer.
    char line[96];
    for (size_t i = from; i < events_.size(); ++i) {
        const RecordedEvent &e = events_[i];
        std::snprintf(line, sizeof line, "%6u ms %-10s tag %#lx {", e.atMs, kindName(e.kind),
                      static_cast<unsigned long>(e.tag));
        text += line;
        // A parameter block is long; its masks say enough.
        const size_t shown = e.kind == ZNCPH_EVENT_PARAMETERS ? 2 : e.words.size();
        for (size_t w = 0; w < shown && w < e.words.size(); ++w)
            text += (w ? ", " : "") + std::to_string(int32_t(e.words[w]));
        // Word 27 is printed only when the payload reaches it; a full 116-byte block has 29 words.
        if (e.kind == ZNCPH_EVENT_PARAMETERS && e.words.size() > 27) {
            std::snprintf(line, sizeof line, ", ... present %#x", e.words[27]);
            text += line;
        }
        text += "}\n";
    }
    return text;
}

ExpectedEvent link(uint32_t code, std::optional<uintptr_t> tag)
{
    return {ZNCPH_EVENT_LINK, {8, code}, tag};
}

ExpectedEvent parameters(std::optional<uintptr_t> tag)
{
    // Only the size word is given, so any full-sized parameter block of this kind matches.
    return {ZNCPH_EVENT_PARAMETERS, {116}, tag};
}

ExpectedEvent accepted(uint32_t deadlineMs)
{
    return {ZNCPH_EVENT_CONTROL_ACCEPTED, {12, 0, deadlineMs}};
}

ExpectedEvent result(int32_t code)
{
    return {ZNCPH_EVENT_CONTROL_RESULT, {8, uint32_t(code)}};
}

ExpectedEvent result(int32_t code, uint32_t mode, uint32_t flag)
{
    return {ZNCPH_EVENT_CONTROL_RESULT, {16, uint32_t(code), mode, flag}};
}

}  // namespace testsupport
