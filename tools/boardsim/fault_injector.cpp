/*
 * Decides wire faults without a shared random stream. sight() hashes a datagram and counts how
 * often that content has passed, draw() mixes that sighting with the seed and a decision kind, and
 * chance() turns the result into yes or no. dropIncoming() applies this to requests, and apply()
 * to each reply of one batch before an optional seeded shuffle.
 */
#include "tools/boardsim/fault_injector.h"

#include <algorithm>
#include <random>

namespace boardsim {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr int kPercent = 100;

// Each byte is xored in and then multiplied, so equal bytes give equal hashes in every run.
uint64_t contentHash(const uint8_t *bytes, size_t size)
{
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

// splitmix64's finaliser: every input bit moves every output bit.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

uint64_t FaultInjector::sight(const uint8_t *bytes, size_t size)
{
    uint64_t content = contentHash(bytes, size);
    // Post-increment: the first sighting of some content mixes in count 0 and a resend mixes in 1,
    // so an identical datagram sent again gets fresh draws.
    return mix(content ^ mix(seen_[content]++));
}

uint64_t FaultInjector::draw(uint64_t sighting, Decision decision) const
{
    return mix(sighting ^ mix(config_.seed ^ mix(decision)));
}

bool FaultInjector::chance(uint64_t value, int pct)
{
    // value % 100 lies in 0..99, so pct 0 never fires and pct 100 or more always fires; pct 30
    // fires for remainders 0..29.
    return pct > 0 && int(value % kPercent) < pct;
}

bool FaultInjector::dropIncoming(const uint8_t *bytes, size_t size)
{
    return config_.lossPct > 0 && chance(draw(sight(bytes, size), LoseRequest), config_.lossPct);
}

std::vector<std::vector<uint8_t>> FaultInjector::apply(std::vector<std::vector<uint8_t>> replies)
{
    bool any = config_.lossPct || config_.corruptPct || config_.duplicatePct || config_.reorder;
    // With no fault configured, replies pass through unchanged and seen_ records none of them.
    if (!any)
        return replies;
    std::vector<std::vector<uint8_t>> out;
    uint64_t batch = 0;
    for (auto &reply : replies) {
        uint64_t sighting = sight(reply.data(), reply.size());
        // Lost replies still feed batch, so the shuffle seed depends on every reply in the batch.
        batch = mix(batch ^ sighting);
        if (chance(draw(sighting, LoseReply), config_.lossPct))
            continue;
        // Corruption comes before duplication, so both copies carry the same flipped byte.
        if (chance(draw(sighting, Corrupt), config_.corruptPct) && !reply.empty())
            reply[draw(sighting, CorruptAt) % reply.size()] ^= 0x5A;
        bool twice = chance(draw(sighting, Duplicate), config_.duplicatePct);
        out.push_back(reply);
        if (twice)
            out.push_back(std::move(reply));
    }
    if (config_.reorder) {
        std::mt19937_64 random(draw(batch, Shuffle));
        std::shuffle(out.begin(), out.end(), random);
    }
    return out;
}

}  // namespace boardsim
