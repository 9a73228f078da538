/*
 * Schedules churn events for emulated devices phase by phase from one seeded generator. Each
 * device holds its next due time. take() hands out due events in time order and redraws each
 * device's next time, and it starts the next phase once the current one's end has passed. The
 * constructor leaves the schedule over until start() enters phase 0.
 */
#include "tools/zncpsim/churn_schedule.h"

#include <algorithm>
#include <limits>

namespace zncpsim {

namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr unsigned kPercent = 100;
// Shares of the events: vanish, restart, the rest moves.
constexpr unsigned kVanishPercent = 40;
// A roll of 0..39 vanishes, 40..69 restarts, and 70..99 moves.
constexpr unsigned kRestartPercent = 30;

}  // namespace

// phase_ starts at phases_.size(), so over() is true until start() is called.
ChurnSchedule::ChurnSchedule(std::vector<ChurnPhase> phases, size_t devices, uint32_t seed)
    : phases_(std::move(phases)), nextAtMs_(devices, 0), phase_(phases_.size()), random_(seed)
{
}

void ChurnSchedule::start(uint64_t nowMs)
{
    if (enabled())
        enterPhase(0, nowMs);
}

uint64_t ChurnSchedule::draw(uint64_t fromMs)
{
    // Uniform over [every/2, every + every/2] inclusive: with everyMs 2000 the next event falls
    // 1000 to 3000 ms after fromMs.
    const uint32_t every = phases_[phase_].everyMs;
    return fromMs + std::uniform_int_distribution<uint64_t>(every / 2, every + every / 2)(random_);
}

void ChurnSchedule::enterPhase(size_t phase, uint64_t atMs)
{
    phase_ = phase;
    if (over())
        return;
    phaseEndMs_ = atMs + phases_[phase_].seconds * kMsPerSecond;
    // Every device is redrawn from the phase start, and the times left over from the previous
    // phase are discarded.
    for (uint64_t &next : nextAtMs_)
        next = draw(atMs);
}

std::vector<ChurnEvent> ChurnSchedule::take(uint64_t nowMs)
{
    std::vector<ChurnEvent> events;
    while (!over()) {
        // Events are taken only up to the phase end, so each one is drawn with the interval of the
        // phase it falls in.
        const uint64_t until = std::min(nowMs, phaseEndMs_);
        for (;;) {
            // min_element returns the first of equal times, so ties go to the lowest device index.
            const auto first = std::min_element(nextAtMs_.begin(), nextAtMs_.end());
            if (first == nextAtMs_.end() || *first > until)
                break;
            const size_t device = size_t(first - nextAtMs_.begin());
            const unsigned roll = std::uniform_int_distribution<unsigned>(0, kPercent - 1)(random_);
            ChurnEvent event{device, ChurnKind::move, 0};
            if (roll < kVanishPercent) {
                event.kind = ChurnKind::vanish;
                // A fast phase keeps its devices away only briefly, so they cycle quickly.
                const uint32_t longest = std::clamp(phases_[phase_].everyMs, kShortestAwayMs, kLongestAwayMs);
                event.awayMs = std::uniform_int_distribution<uint32_t>(kShortestAwayMs, longest)(random_);
            } else if (roll < kVanishPercent + kRestartPercent) {
                event.kind = ChurnKind::restart;
            }
            events.push_back(event);
            *first = draw(*first);
        }
        if (nowMs < phaseEndMs_)
            break;
        // The next phase starts at the old phase's end, not at nowMs, and the loop then takes the
        // events it already owes.
        enterPhase(phase_ + 1, phaseEndMs_);
    }
    return events;
}

uint64_t ChurnSchedule::nextMs() const
{
    if (over())
        return std::numeric_limits<uint64_t>::max();
    const auto first = std::min_element(nextAtMs_.begin(), nextAtMs_.end());
    // The phase end bounds the answer, so the caller wakes in time for a phase change.
    return first == nextAtMs_.end() ? phaseEndMs_ : std::min(*first, phaseEndMs_);
}

}  // namespace zncpsim
