/*
 * Keeps each device's state timeline across restarts as one text file. save copies every record's
 * changes under the record's lock, drops the ones a clock set back left out of order, and hands
 * them to format, whose text then replaces the file whole. restore reads the file back only if it
 * is a regular file within kMaxFileBytes and parse accepts every line. It then joins, for each
 * listed device, the saved changes, a no-data change at the save time, and what the device
 * gathered since start. Both sides match records by the identifier built from model code and
 * factory number, not by position.
 */
#include "lanlocator/web/state_history_file.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/storage/whole_file.h"
#include "zncp_lib/device_identity.h"

#include <sys/stat.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace web {

namespace {

constexpr std::string_view kFirstLine = "lanlocator state history 1";
constexpr mode_t kFileMode = 0600;
// parse refuses any state above this value. Values below zero can only come from kUnwatchedText,
// because parseNumber refuses a sign.
constexpr int kLastState = kStateShuttingDown;
// This is the text format writes for kUnwatchedState, since %d prints -1. parse compares the whole
// field against it before reading any number.
constexpr std::string_view kUnwatchedText = "-1";
// A clock set back a little between the save and this start is no reason to drop the file.
constexpr int64_t kClockSlackMs = 5LL * 60 * 1000;

// The next line without its end, and the text after it; false at the end of the text.
bool nextLine(std::string_view &text, std::string_view &line)
{
    if (text.empty())
        return false;
    const size_t end = text.find('\n');
    // A last line with no newline, such as one cut off mid-write, stops the reading here. parse
    // then fails on that line.
    if (end == std::string_view::npos)
        return false;  // every line the writer writes ends
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Plain decimal or hex digits, all of the field, in range.
template <class Number>
bool parseNumber(std::string_view field, Number &value, int base = 10)
{
    // from_chars would take a leading minus for a signed type. Refusing it here keeps every parsed
    // time and state non-negative.
    if (field.empty() || field.front() == '+' || field.front() == '-')
        return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    // Overflow (result_out_of_range) fails, and so do trailing characters: "12x" stops at x and is
    // refused.
    return error == std::errc() && end == field.data() + field.size();
}

// "word rest": the rest after the word and one space.
bool afterWord(std::string_view line, std::string_view word, std::string_view &rest)
{
    // A word with nothing after it fails, as does a word followed by anything but a space. "saved
    // 17" gives rest "17".
    if (line.size() <= word.size() || line.substr(0, word.size()) != word || line[word.size()] != ' ')
        return false;
    rest = line.substr(word.size() + 1);
    return true;
}

bool splitPair(std::string_view line, std::string_view &first, std::string_view &second)
{
    // Splits at the first space only. "5 6 7" gives "5" and "6 7", and the second part then fails
    // as a number.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    first = line.substr(0, space);
    second = line.substr(space + 1);
    return true;
}

uint32_t identifierOf(const CDeviceRecord &record)
{
    // The config is read under the record's lock. save and restore both key histories by this
    // value, so a history follows a device only while its model code and factory number stay the
    // same.
    const std::lock_guard<std::recursive_mutex> guard(record.lock);
    return zncp::deviceIdentifier(record.config.modelCode, record.config.factoryNumber);
}

}  // namespace

// With no directory the bare name is used, so the file system resolves it against the working
// directory.
CStateHistoryFile::CStateHistoryFile(const std::string &directory)
    : path_(directory.empty() ? std::string(kFileName) : directory + "/" + kFileName)
{
}

std::string CStateHistoryFile::format(const Histories &histories, int64_t savedMs)
{
    std::string text(kFirstLine);
    text += "\nsaved " + std::to_string(savedMs) + "\n";
    char line[64];
    for (const auto &[id, changes] : histories) {
        // Example: id 0x1a2b with three changes gives "device 00001a2b 3". The 64-byte buffer
        // holds this line and also the longest change line, a 64-bit time plus an int.
        std::snprintf(line, sizeof line, "device %08" PRIx32 " %zu\n", id, changes.size());
        text += line;
        for (const StateHistory::Change &change : changes) {
            std::snprintf(line, sizeof line, "%" PRId64 " %d\n", change.unixMs, change.state);
            text += line;
        }
    }
    return text;
}

bool CStateHistoryFile::parse(std::string_view text, int64_t nowMs, Histories &histories, int64_t &savedMs,
                              std::string &error)
{
    // Every failure goes through fail, which empties histories again, so a caller gets all devices
    // or none. number is the one-based line that failed.
    histories.clear();
    size_t number = 0;
    std::string_view line;
    const auto fail = [&](const char *reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        histories.clear();
        return false;
    };
    std::string_view field;
    ++number;
    if (!nextLine(text, line) || line != kFirstLine)
        return fail("not a state history of this version");
    ++number;
    if (!nextLine(text, line) || !afterWord(line, "saved", field) || !parseNumber(field, savedMs))
        return fail("no time of saving");
    // Example: with nowMs 1,000,000, a saved time of 1,200,000 passes the five-minute slack, but
    // 1,400,000 is refused.
    if (savedMs > nowMs + kClockSlackMs)
        return fail("saved in the future");
    while (!text.empty()) {
        ++number;
        std::string_view idText;
        std::string_view countText;
        uint32_t id = 0;
        size_t count = 0;
        if (!nextLine(text, line) || !afterWord(line, "device", field) ||
            !splitPair(field, idText, countText) || idText.size() != 8 || !parseNumber(idText, id, 16) ||
            !parseNumber(countText, count))
            return fail("not a device line");
        // Zero is refused because save never writes a device that has no changes.
        if (count == 0 || count > StateHistory::kCapacity)
            return fail("more changes than a history keeps");
        // The check runs before adding, so the device that would make kMaxDevices plus one fails.
        if (histories.size() == kMaxDevices)
            return fail("more devices than a list holds");
        auto [entry, added] = histories.try_emplace(id);
        if (!added)
            return fail("a device twice");
        // Starting at zero refuses negative times. Each change may equal the one before it but not
        // precede it.
        int64_t previousMs = 0;
        for (size_t i = 0; i < count; ++i) {
            ++number;
            std::string_view timeText;
            std::string_view stateText;
            StateHistory::Change change;
            if (!nextLine(text, line) || !splitPair(line, timeText, stateText) ||
                !parseNumber(timeText, change.unixMs))
                return fail("not a change line");
            if (stateText == kUnwatchedText)
                change.state = kUnwatchedState;
            else if (!parseNumber(stateText, change.state))
                return fail("not a change line");
            if (change.state > kLastState)
                return fail("not a state");
            // No change may come after the save time. This matches save, which keeps only changes
            // at or before nowMs and writes nowMs as the saved time.
            if (change.unixMs < previousMs || change.unixMs > savedMs)
                return fail("a change out of order");
            previousMs = change.unixMs;
            entry->second.push_back(change);
        }
    }
    return true;
}

void CStateHistoryFile::restore(CDeviceManager &manager, int64_t nowMs, const Report &report) const
{
    // A writer killed before its rename left its temporary; the directory lock is ours.
    storage::removeLeftTemporaries(path_);
    // Any stat failure, not only a missing file, returns here without a report.
    struct stat status {};
    if (stat(path_.c_str(), &status) != 0)
        return;  // nothing kept yet
    const auto ignored = [&](const std::string &why) {
        report(path_ + ": not used, the timelines start empty: " + why);
    };
    // This check runs before reading, so an oversized or non-regular file is never loaded into
    // memory.
    if (!S_ISREG(status.st_mode) || size_t(status.st_size) > kMaxFileBytes)
        return ignored("not a file of a state history's size");
    int readError = 0;
    const std::optional<std::string> text = storage::readFileIfAny(path_, readError);
    if (!text)
        return ignored(storage::errorText(readError));
    Histories histories;
    int64_t savedMs = 0;
    std::string error;
    if (!parse(*text, nowMs, histories, savedMs, error))
        return ignored(error);
    // Only devices the manager lists now get history back. Saved entries for other devices are
    // dropped, and the next save no longer writes them.
    for (CDeviceRecord *record : manager.devices()) {
        const auto saved = histories.find(identifierOf(*record));
        if (saved == histories.end())
            continue;
        // The lock is held from copying the live history until it is replaced, so a change added
        // meanwhile waits and is not lost.
        const std::lock_guard<std::recursive_mutex> guard(record->lock);
        const std::vector<StateHistory::Change> sinceStart = record->stateHistory.changes();
        StateHistory joined;
        for (const StateHistory::Change &change : saved->second)
            joined.add(change.unixMs, change.state);
        // This marker opens the gap between the save and this start. The first change since start
        // then closes it.
        joined.add(savedMs, kUnwatchedState);
        for (const StateHistory::Change &change : sinceStart)
            joined.add(change.unixMs, change.state);
        record->stateHistory = joined;
    }
}

bool CStateHistoryFile::save(const CDeviceManager &manager, int64_t nowMs, std::string &error) const
{
    Histories histories;
    for (const CDeviceRecord *record : manager.devices()) {
        std::vector<StateHistory::Change> changes;
        {
            const std::lock_guard<std::recursive_mutex> guard(record->lock);
            changes = record->stateHistory.changes();
        }
        // A clock set back during the run leaves changes that seem to come later than this
        // save or earlier than those before them: they are not kept, so the file reads back.
        std::vector<StateHistory::Change> kept;
        // Example: changes at 100, 300, 200 and 900 with nowMs 800 keep 100 and 300. 200 is
        // earlier than the last kept change, and 900 lies after the save.
        for (const StateHistory::Change &change : changes)
            if (change.unixMs <= nowMs && (kept.empty() || change.unixMs >= kept.back().unixMs))
                kept.push_back(change);
        // Devices left with nothing are omitted, which is why parse may refuse a count of zero.
        if (!kept.empty())
            histories[identifierOf(*record)] = std::move(kept);
    }
    int writeError = 0;
    // The file is written even when no device has changes; it then holds only the first two lines.
    if (!storage::replaceWholeFile(path_, format(histories, nowMs), kFileMode, true, writeError)) {
        error = path_ + ": " + storage::errorText(writeError);
        return false;
    }
    return true;
}

}  // namespace web
