#pragma once
// When each emulated device vanishes, restarts on its own or moves to another loopback
// address: phase by phase, every device has one such event on average every `everyMs`
// (drawn between half and one and a half times that), from one seeded random stream. A
// vanished device stays away 1.5 s up to the phase's interval, at most 4 s.
// After the last phase nothing more happens.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zncpsim {

struct ChurnPhase {
    uint32_t seconds = 0;
    uint32_t everyMs = 0;
};

enum class ChurnKind { vanish, restart, move };

struct ChurnEvent {
    size_t device;
    ChurnKind kind;
    uint32_t awayMs;  // how long a vanished device stays silent
};

class ChurnSchedule {
public:
    static constexpr uint32_t kShortestAwayMs = 1500;
    static constexpr uint32_t kLongestAwayMs = 4000;

    ChurnSchedule(std::vector<ChurnPhase> phases, size_t devices, uint32_t seed);

    void start(uint64_t nowMs);
    bool enabled() const { return !phases_.empty(); }
    // The phase that runs at the time of the last take(); phases().size() once over.
    size_t phase() const { return phase_; }
    const std::vector<ChurnPhase> &phases() const { return phases_; }
    bool over() const { return phase_ >= phases_.size(); }
    // Events due by nowMs, oldest first, each device's next one drawn; moves the phase on.
    std::vector<ChurnEvent> take(uint64_t nowMs);
    // When take() next has something to do: an event or the end of a phase.
    uint64_t nextMs() const;

private:
    uint64_t draw(uint64_t fromMs);
    void enterPhase(size_t phase, uint64_t atMs);

    std::vector<ChurnPhase> phases_;
    std::vector<uint64_t> nextAtMs_;  // per device
    size_t phase_ = 0;
    uint64_t phaseEndMs_ = 0;
    std::mt19937 random_;
};

}  // namespace zncpsim
