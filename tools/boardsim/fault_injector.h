#pragma once
#include <cstdint>
#include <random>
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

class FaultInjector {
public:
    explicit FaultInjector(FaultConfig config) : config_(config), random_(config.seed) {}

    bool dropIncoming() { return chance(config_.lossPct); }
    // The datagrams that actually leave for one batch of replies.
    std::vector<std::vector<uint8_t>> apply(std::vector<std::vector<uint8_t>> replies);

private:
    bool chance(int pct);

    FaultConfig config_;
    std::mt19937 random_;
};

}  // namespace boardsim
