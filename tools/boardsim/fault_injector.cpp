#include "tools/boardsim/fault_injector.h"

#include <algorithm>

namespace boardsim {

bool FaultInjector::chance(int pct)
{
    return pct > 0 && int(std::uniform_int_distribution<int>(0, 99)(random_)) < pct;
}

std::vector<std::vector<uint8_t>> FaultInjector::apply(std::vector<std::vector<uint8_t>> replies)
{
    std::vector<std::vector<uint8_t>> out;
    for (auto &reply : replies) {
        if (chance(config_.lossPct))
            continue;
        if (chance(config_.corruptPct) && !reply.empty()) {
            size_t at = std::uniform_int_distribution<size_t>(0, reply.size() - 1)(random_);
            reply[at] ^= 0x5A;
        }
        bool twice = chance(config_.duplicatePct);
        out.push_back(reply);
        if (twice)
            out.push_back(std::move(reply));
    }
    if (config_.reorder)
        std::shuffle(out.begin(), out.end(), random_);
    return out;
}

}  // namespace boardsim
