// The two host services the protocol library takes from platform/.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>

#include "platform/neighbour_cache.h"
#include "platform/system_time.h"

namespace {

TEST(SystemTime, CountsHundredNanosecondsSince1601)
{
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    const uint64_t before = uint64_t(std::time(nullptr));
    const uint64_t now = platform::systemTime();
    const uint64_t after = uint64_t(std::time(nullptr));
    EXPECT_GE(now, kUnixEpoch + before * 10000000ull);
    EXPECT_LT(now, kUnixEpoch + (after + 1) * 10000000ull);
    EXPECT_NE(platform::systemTime() & 0xFFFFFFFFull, now & 0xFFFFFFFFull)
        << "fine enough for session stamps";
}

TEST(NeighbourCache, AnAddressWithoutNeighbourRowIsNotFound)
{
    platform::NeighbourCache cache;
    platform::ArpEntry entry;
    entry.macLength = 99;
    // From the project's test range, never used on this machine's own links.
    EXPECT_FALSE(cache.lookup(inet_addr("198.19.255.254"), entry));
    EXPECT_EQ(cache.dumps(), 1u);
    EXPECT_EQ(entry.macLength, 99u) << "left untouched";
}

}  // namespace
