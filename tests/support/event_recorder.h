#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One event of libzncp_switches as the host saw it: kind, payload words, tag and the
// host's time in ms.
struct RecordedEvent {
    int kind = 0;
    std::vector<uint32_t> words;  // payload, starting with its size
    uintptr_t tag = 0;
    uint32_t atMs = 0;
};

// What a test expects: kind, the leading payload words (size included) and, when set, the tag.
struct ExpectedEvent {
    int kind;
    std::vector<uint32_t> words;
    std::optional<uintptr_t> tag = std::nullopt;
};

class EventRecorder {
public:
    void record(int kind, const void *payload, uintptr_t tag, uint32_t atMs);
    void clear() { events_.clear(); }

    const std::vector<RecordedEvent> &events() const { return events_; }
    size_t size() const { return events_.size(); }

    // Index of the first matching event at or after from, or npos.
    size_t find(const ExpectedEvent &expected, size_t from = 0) const;
    // True when the expected events occur in this order (others may come between).
    bool containsInOrder(const std::vector<ExpectedEvent> &expected, size_t from = 0) const;
    size_t count(const ExpectedEvent &expected) const;
    // Readable listing for failure messages.
    std::string dump(size_t from = 0) const;

    static constexpr size_t npos = size_t(-1);
    static bool matches(const RecordedEvent &event, const ExpectedEvent &expected);

private:
    std::vector<RecordedEvent> events_;
};

// Payload words of the library's events.
ExpectedEvent link(uint32_t code, std::optional<uintptr_t> tag = std::nullopt);
ExpectedEvent parameters(std::optional<uintptr_t> tag = std::nullopt);
ExpectedEvent accepted(uint32_t deadlineMs);
ExpectedEvent result(int32_t code);
ExpectedEvent result(int32_t code, uint32_t mode, uint32_t flag);

}  // namespace testsupport
