// The state timelines kept across restarts: what a run saves comes back before a stretch of
// no data, and a file that is not exactly as written is ignored whole, with a line.
#include "lanlocator/storage/whole_file.h"
#include "lanlocator/web/page_context.h"
#include "lanlocator/web/state_history_file.h"
#include "lanlocator/web/state_timeline.h"
#include "tests/lanlocator_metrics/fleet_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

using Change = StateHistory::Change;

// A restart comes an hour after the save, and that hour is the stretch with no data.
constexpr int64_t kHourMs = 3600LL * 1000;
constexpr int64_t kSavedMs = 1'765'000'000'000;
constexpr int64_t kRestartMs = kSavedMs + kHourMs;

// Replaces a record's history under its lock, adding the changes in the order given.
void setHistory(CDeviceRecord &record, const std::vector<Change> &changes)
{
    const std::lock_guard<std::recursive_mutex> guard(record.lock);
    record.stateHistory = StateHistory{};
    for (const Change &change : changes)
        record.stateHistory.add(change.unixMs, change.state);
}

// Copies the changes as (time, state) pairs under the lock so they compare with EXPECT_EQ.
std::vector<std::pair<int64_t, int>> historyOf(const CDeviceRecord &record)
{
    const std::lock_guard<std::recursive_mutex> guard(record.lock);
    std::vector<std::pair<int64_t, int>> out;
    for (const Change &change : record.stateHistory.changes())
        out.emplace_back(change.unixMs, change.state);
    return out;
}

class StateHistoryFile : public metricstest::WatchedFleet {
protected:
    void SetUp() override
    {
        WatchedFleet::SetUp();
        file_ = std::make_unique<web::CStateHistoryFile>(dir_.path().string());
    }
    void restore(int64_t nowMs)
    {
        // Every line restore reports is collected, so a test can check that nothing, or exactly
        // one reason, was told.
        file_->restore(manager_, nowMs, [this](const std::string &line) { reported_.push_back(line); });
    }

    std::unique_ptr<web::CStateHistoryFile> file_;
    std::vector<std::string> reported_;
};

TEST_F(StateHistoryFile, WhatARunSavedComesBackBeforeAStretchOfNoData)
{
    setHistory(*shield_,
               {{kSavedMs - 3 * kHourMs, kStateConnecting}, {kSavedMs - 2 * kHourMs, kStateOnline}});
    setHistory(*beta_, {});
    std::string error;
    ASSERT_TRUE(file_->save(manager_, kSavedMs, error)) << error;
    struct stat status {};
    ASSERT_EQ(stat(file_->path().c_str(), &status), 0);
    // The saved file is readable and writable only by its owner.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The next start: each record holds what it saw since.
    setHistory(*shield_, {{kRestartMs, kStateIdle}});
    setHistory(*beta_, {{kRestartMs, kStateIdle}});
    // The saved changes go before what the record saw since, with a kUnwatchedState change at
    // kSavedMs marking the stop. beta was saved with nothing and keeps only its new change.
    restore(kRestartMs + 1);
    EXPECT_TRUE(reported_.empty()) << reported_.front();
    const std::vector<std::pair<int64_t, int>> expected = {{kSavedMs - 3 * kHourMs, kStateConnecting},
                                                           {kSavedMs - 2 * kHourMs, kStateOnline},
                                                           {kSavedMs, web::kUnwatchedState},
                                                           {kRestartMs, kStateIdle}};
    EXPECT_EQ(historyOf(*shield_), expected);
    EXPECT_EQ(historyOf(*beta_), (std::vector<std::pair<int64_t, int>>{{kRestartMs, kStateIdle}}))
        << "nothing was saved for it";

    // Saved again and restored after another stop: the earlier gap is kept as it was.
    ASSERT_TRUE(file_->save(manager_, kRestartMs + kHourMs, error)) << error;
    setHistory(*shield_, {{kRestartMs + 2 * kHourMs, kStateOnline}});
    restore(kRestartMs + 2 * kHourMs);
    std::vector<std::pair<int64_t, int>> twice = expected;
    twice.emplace_back(kRestartMs + kHourMs, web::kUnwatchedState);
    twice.emplace_back(kRestartMs + 2 * kHourMs, kStateOnline);
    EXPECT_EQ(historyOf(*shield_), twice);

    // The band draws both unwatched stretches as "no data", not as the state before them.
    const char *bin = std::getenv("QV_BIN_DIR");
    const web::CPageTexts texts = web::CPageTexts::discover(bin ? bin : ".");
    web::PageContext context;
    context.texts = &texts;
    context.nowMs = kRestartMs + 3 * kHourMs;
    std::vector<Change> changes;
    for (const auto &[ms, state] : twice)
        changes.push_back({ms, state});
    std::string band;
    web::appendStateTimeline(band, changes, context);
    size_t unwatched = 0;
    // Counts each nodata rect in the drawn band.
    for (size_t at = band.find("class=\"nodata\""); at != std::string::npos;
         at = band.find("class=\"nodata\"", at + 1))
        ++unwatched;
    EXPECT_EQ(unwatched, 3u) << "before the oldest change and the two gaps\n" << band;
}

TEST_F(StateHistoryFile, AFileNotAsWrittenIsIgnoredWholeWithALine)
{
    // The last change, at kSavedMs - 1 with state -1, is accepted, and the parsed history ends
    // with kUnwatchedState.
    const std::string good = web::CStateHistoryFile::format(
        {{0x5101012d, {{kSavedMs - kHourMs, kStateOnline}, {kSavedMs - 1, -1}}}}, kSavedMs);
    web::CStateHistoryFile::Histories parsed;
    int64_t savedMs = 0;
    std::string error;
    // kRestartMs is the current time, which lets parse refuse a save time in the future.
    ASSERT_TRUE(web::CStateHistoryFile::parse(good, kRestartMs, parsed, savedMs, error)) << error;
    EXPECT_EQ(savedMs, kSavedMs);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at(0x5101012d).back().state, web::kUnwatchedState);

    // head and change build minimal valid pieces, so each case below breaks a single rule of the
    // format.
    const std::string head = "lanlocator state history 1\nsaved " + std::to_string(kSavedMs) + "\n";
    const std::string change = std::to_string(kSavedMs - 5) + " 4\n";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another version", "lanlocator state history 2\nsaved 1\n"},
        {"saved in the future",
         "lanlocator state history 1\nsaved " + std::to_string(kRestartMs + kHourMs) + "\n"},
        {"a signed time", "lanlocator state history 1\nsaved +" + std::to_string(kSavedMs) + "\n"},
        {"no line end", good.substr(0, good.size() - 1)},
        {"fewer changes than counted", head + "device 5101012d 2\n" + change},
        {"no changes", head + "device 5101012d 0\n"},
        {"more than a history keeps", head + "device 5101012d 513\n" + change},
        {"a short identifier", head + "device 101012d 1\n" + change},
        {"not hex", head + "device 5101012x 1\n" + change},
        {"a device twice", head + "device 5101012d 1\n" + change + "device 5101012d 1\n" + change},
        {"not a state", head + "device 5101012d 1\n" + std::to_string(kSavedMs) + " 7\n"},
        {"a negative state", head + "device 5101012d 1\n" + std::to_string(kSavedMs) + " -4\n"},
        {"out of order", head + "device 5101012d 2\n" + change + std::to_string(kSavedMs - 9) + " 4\n"},
        {"later than the save", head + "device 5101012d 1\n" + std::to_string(kSavedMs + 1) + " 4\n"},
        {"a time past 64 bits", head + "device 5101012d 1\n99999999999999999999 4\n"},
        {"spaces", head + "device  5101012d 1\n" + change},
        {"a NUL", head + "device 5101012d 1\n" + std::to_string(kSavedMs) + std::string(" 4\0\n", 4)},
        {"trailing bytes", good + "x\n"},
        {"carriage returns", "lanlocator state history 1\r\nsaved 1\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(web::CStateHistoryFile::parse(c.text, kRestartMs, parsed, savedMs, error)) << c.what;
        // A failed parse leaves parsed empty even though the good parse above filled it.
        EXPECT_TRUE(parsed.empty()) << c.what;
    }

    // Read back at a start: the histories stay as they are, and the locator says why.
    const std::vector<std::pair<int64_t, int>> before = historyOf(*shield_);
    devicetest::writeFile(file_->path(), head + "device 5101012d 1\n" + std::to_string(kSavedMs) + " 9\n");
    restore(kRestartMs);
    EXPECT_EQ(historyOf(*shield_), before);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_NE(reported_[0].find(file_->path() + ": not used"), std::string::npos) << reported_[0];
    EXPECT_NE(reported_[0].find("line 4: not a state"), std::string::npos) << reported_[0];

    // One far too large is not even read.
    reported_.clear();
    // At kMaxFileBytes + 1 bytes the file is refused by its size, and the report mentions that
    // size.
    devicetest::writeFile(file_->path(), std::string(web::CStateHistoryFile::kMaxFileBytes + 1, '\n'));
    restore(kRestartMs);
    EXPECT_EQ(historyOf(*shield_), before);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_NE(reported_[0].find("size"), std::string::npos) << reported_[0];
}

// The write itself is the tree's whole-file replacement, tested with failures injected into
// its system calls; here only that a failure is told with the file and the reason.
TEST_F(StateHistoryFile, AWriteThatFailsSaysWhereAndWhy)
{
    // The file lies in a directory that does not exist, so save fails with ENOENT and the error
    // starts with the path.
    const web::CStateHistoryFile nowhere(dir_.file("gone"));
    std::string error;
    EXPECT_FALSE(nowhere.save(manager_, kSavedMs, error));
    EXPECT_EQ(error, nowhere.path() + ": " + storage::errorText(ENOENT));
}

}  // namespace
