/*
 * Tests for CDeviceParamEventLog, a log of name/value pairs, run against the English bundle. The
 * tests cover several behaviours. Change reports are held back while beginUpdate/endUpdate batches
 * are open and sent once when the outermost batch closes. The log can be sorted by name either way
 * or kept in arrival order. A 51st pair pushes out the oldest one. The log saves its pairs as
 * "name: value" lines.
 */
#include "lanlocator/eventlog/device_param_event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "bundle_fixture.h"
#include "lanlocator/resources/string_ids.h"

using eventlog::CDeviceParamEventLog;
namespace ids = resources::ids;

namespace {

// The English fixture lets label ids such as ids::kLabelName turn into English label text, for
// example "Name: Node".
class ParamLogTest : public EnglishBundleTest {};

// Lists the pair names in index order, so the checks see the order that the current sort mode
// produces.
std::vector<std::string> names(const CDeviceParamEventLog &log)
{
    std::vector<std::string> list;
    for (size_t i = 0; i < log.count(); ++i)
        list.emplace_back(log.pair(i).name);
    return list;
}

// Turns the user word back into the int pointer passed to setChangeCallback and counts one call.
// The int must outlive any change the log reports.
void countCalls(eventlog::CBaseEventLog *, uintptr_t user)
{
    ++*reinterpret_cast<int *>(user);
}

}  // namespace

TEST_F(ParamLogTest, BatchReportsOnceWhenItEnds)
{
    CDeviceParamEventLog log;
    int calls = 0;
    // A change made outside any batch is reported at once: one addPairText makes calls equal 1.
    log.setChangeCallback(countCalls, reinterpret_cast<uintptr_t>(&calls));
    log.addPairText("x", "1");
    EXPECT_EQ(calls, 1);

    log.beginUpdate();
    log.clear();
    log.addPair(ids::kLabelName, "%s", "Node");
    log.beginUpdate();  // batches nest
    log.addPair(ids::kLabelFactoryNumber, "%u", 101u);
    log.endUpdate();
    log.addPair(ids::kLabelBootLoaderVersion, "%01X.%01X.%02X.%04X", 1u, 2u, 3u, 4u);
    // A clear and three additions inside nested batches still leave calls at 1. The inner
    // endUpdate does not report, because a batch is still open.
    EXPECT_EQ(calls, 1);
    log.endUpdate();
    EXPECT_EQ(calls, 2);
    log.endUpdate();  // unbalanced end: nothing to report, no underflow
    EXPECT_EQ(calls, 2);
    log.addPairText("y", "2");
    EXPECT_EQ(calls, 3);

    // Four pairs: the clear removed "x", then come the three labelled pairs and "y".
    ASSERT_EQ(log.count(), 4u);
    EXPECT_EQ(log.entry(0), "Name: Node");
    EXPECT_EQ(log.entry(1), "Factory number: 101");
    EXPECT_EQ(log.entry(2), "Boot loader version: 1.2.03.0004");
}

TEST_F(ParamLogTest, SortsByNameInEitherDirection)
{
    CDeviceParamEventLog log;
    for (const char *name : {"b", "a", "C", "c"})
        log.addPairText(name, "v");
    EXPECT_EQ(names(log), (std::vector<std::string>{"b", "a", "C", "c"}));
    log.setSortMode(CDeviceParamEventLog::kNameAscending);
    const auto ascending = names(log);
    EXPECT_EQ(ascending.size(), 4u);
    EXPECT_TRUE(
        std::is_sorted(ascending.begin(), ascending.end(), [](const std::string &a, const std::string &b) {
            return std::strcoll(a.c_str(), b.c_str()) < 0;
        }));
    log.addPairText("0", "v");  // a new pair lands in its sorted place
    EXPECT_EQ(log.pair(0).name, "0");
    log.setSortMode(CDeviceParamEventLog::kNameDescending);
    EXPECT_EQ(log.pair(4).name, "0");
    // 7 is not a sort mode. The log falls back to kArrival and returns to insertion order, with
    // "0" last.
    log.setSortMode(7);
    EXPECT_EQ(log.sortMode(), CDeviceParamEventLog::kArrival);
    EXPECT_EQ(names(log), (std::vector<std::string>{"b", "a", "C", "c", "0"}));
}

TEST_F(ParamLogTest, The51stPairReplacesTheOldest)
{
    CDeviceParamEventLog log;
    log.setSortMode(CDeviceParamEventLog::kNameDescending);
    // i runs from 0 to 50, which is 51 pairs. Single digits get "p0" so that names compare as
    // strings in number order (p00..p09, then p10..p50). In descending order p50 comes first and
    // p01 last, because p00 was dropped.
    for (int i = 0; i <= 50; ++i) {
        log.addPairText((i < 10 ? "p0" : "p") + std::to_string(i), std::to_string(i));
    }
    ASSERT_EQ(log.count(), 50u);
    EXPECT_EQ(log.pair(0).name, "p50");
    EXPECT_EQ(log.pair(0).value, "50");
    EXPECT_EQ(log.pair(49).name, "p01");  // p00 is gone
    // In arrival order the oldest surviving pair, p01, comes first, which shows the replaced pair
    // was the earliest added.
    log.setSortMode(CDeviceParamEventLog::kArrival);
    EXPECT_EQ(log.pair(0).name, "p01");
    EXPECT_EQ(log.pair(49).name, "p50");
}

TEST_F(ParamLogTest, SavesNameValueLines)
{
    CDeviceParamEventLog log;
    log.addPairText("State", "Online");
    // Six bytes printed with %02X give "02:51:E3:14:00:64" after the English MAC label.
    log.addPair(ids::kLabelMac, "%02X:%02X:%02X:%02X:%02X:%02X", 2u, 0x51u, 0xE3u, 0x14u, 0u, 0x64u);
    const auto path = dir_ / "params.txt";
    ASSERT_TRUE(log.saveToFile(path.string()));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "State: Online\nMAC address: 02:51:E3:14:00:64\n");
}
