#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace boardsim {

// Seeded faults on the wire: lost, duplicated, reordered and corrupted datagrams.
struct FaultConfig {
    unsigned seed = 1;
    int lossPct = 0;       // each request and each reply is lost with this chance
    int duplicatePct = 0;  // each reply is sent twice with this chance
    bool reorder = false;  // replies of one batch leave in a shuffled order
    int corruptPct = 0;    // one byte of a reply is flipped with this chance
};

// Every decision is drawn from the seed, the datagram's bytes and how often that datagram was
// seen before, not from one random stream: a run's faults then do not depend on how requests
// and streamed replies happen to interleave on a busy machine, so a seed means one run.
class FaultInjector {
public:
    explicit FaultInjector(FaultConfig config) : config_(config) {}

    bool dropIncoming(const uint8_t *bytes, size_t size);
    // The datagrams that actually leave for one batch of replies.
    std::vector<std::vector<uint8_t>> apply(std::vector<std::vector<uint8_t>> replies);

private:
    enum Decision : uint64_t { LoseRequest = 1, LoseReply, Corrupt, CorruptAt, Duplicate, Shuffle };
    // A value for this decision about this sighting of the datagram.
    uint64_t draw(uint64_t sighting, Decision decision) const;
    uint64_t sight(const uint8_t *bytes, size_t size);
    static bool chance(uint64_t value, int pct);

    FaultConfig config_;
    std::unordered_map<uint64_t, uint32_t> seen_;  // by content hash: sightings so far
};

}  // namespace boardsim
