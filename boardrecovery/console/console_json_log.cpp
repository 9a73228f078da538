/*
 * Mirrors each log line, board end and progress update to the wrapped ConsoleLog, then writes the
 * same event as a one-line JSON object on out, flushed at once so a script reading a pipe sees it
 * as it happens. Boards are named by their index in the address list given at construction; an
 * index outside it gives an empty "board". Progress objects are compared per board with the last
 * text written, so unchanged figures write nothing. endOfBoard writes the result object only when
 * setResultOf gave a callback; summary is written by the caller, once, with every outcome.
 */
#include "boardrecovery/console/console_json_log.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "boardrecovery/console/console_summary.h"

namespace boardrecovery {
namespace {

using nlohmann::ordered_json;

// Wait times become whole seconds, truncated; elapsed time becomes fractional seconds.
constexpr uint32_t kMsPerSecond = 1000;

// Any level other than these three is written as "other".
const char *levelName(LogLevel level)
{
    switch (level) {
    case LOG_ERROR:
        return "error";
    case LOG_WARNING:
        return "warning";
    case LOG_INFO:
        return "info";
    default:
        return "other";
    }
}

// The progress object of one board's figures; null when they show nothing.
ordered_json progressObject(const std::string &board, const FlashProgress &p)
{
    ordered_json object = {{"type", "progress"}, {"board", board}};
    // Transfer figures win over a wait; a transfer whose total is still zero is not shown as one.
    if (p.active && p.totalBlocks != 0) {
        object["phase"] = p.kind == FlashProgress::Upload ? "upload" : "dump";
        object["done"] = p.doneBlocks;
        object["total"] = p.totalBlocks;
        object["part"] = p.part;
        object["parts"] = p.parts;
        if (p.verifying)
            object["verify"] = true;
        return object;
    }
    if (p.countsDown()) {
        object["phase"] = "wait";
        // "done" is the wait's elapsed seconds, truncated: waitTotalMs 30000 and waitLeftMs 12500
        // give done 17 of total 30.
        object["done"] = (p.waitTotalMs - p.waitLeftMs) / kMsPerSecond;
        object["total"] = p.waitTotalMs / kMsPerSecond;
        return object;
    }
    // Null tells showProgress to write nothing for this board.
    return nullptr;
}

// A path in a log text need not be UTF-8: such bytes become U+FFFD rather than ending the run.
std::string lineOf(const ordered_json &object)
{
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// Date, milliseconds and zone all come from one clock reading, so they cannot disagree across a
// second boundary.
std::string isoTimeStamp()
{
    const LocalClockReading reading = readLocalClock();
    const std::tm &t = reading.time;
    const int ms = reading.millis;
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &t);
    std::strftime(zone, sizeof zone, "%z", &t);  // "+0100"; ISO 8601 writes "+01:00"
    std::string z = zone;
    // Only the five-character "+hhmm" form gets its colon ("-0530" becomes "-05:30"); any other
    // length is kept as strftime gave it.
    if (z.size() == 5)
        z.insert(3, ":");
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, ms, z.c_str());
    return text;
}

// lastProgress_ is sized from boards_, which the header declares first and so is already filled
// here; its empty strings make each board's first progress object differ and be written.
ConsoleJsonLog::ConsoleJsonLog(FILE *out, ConsoleLog &plain, std::vector<std::string> boards)
    : out_(out), plain_(plain), boards_(std::move(boards)), lastProgress_(boards_.size())
{
}

std::string ConsoleJsonLog::board(int index) const
{
    return index >= 0 && size_t(index) < boards_.size() ? boards_[size_t(index)] : std::string();
}

// Flushing after every object lets a reader act on each line without waiting for the buffer to
// fill.
void ConsoleJsonLog::write(const std::string &line)
{
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ConsoleJsonLog::addLogLine(int index, LogLevel level, const std::string &text)
{
    // The plain log gets the line first, so its error count and status block stay current.
    plain_.addLogLine(index, level, text);
    ordered_json object = {{"type", "log"},
                           {"board", board(index)},
                           {"time", isoTimeStamp()},
                           {"level", levelName(level)},
                           {"text", text}};
    write(lineOf(object));
}

void ConsoleJsonLog::endOfBoard(int index)
{
    plain_.endOfBoard(index);
    // Without a callback no result object is written for the board.
    if (resultOf_) {
        auto [outcome, code] = resultOf_(index);
        result(index, outcome, code);
    }
}

void ConsoleJsonLog::showProgress(const std::vector<FlashProgress> &boards)
{
    plain_.showProgress(boards);
    // Figures for indexes past either list are ignored.
    for (size_t b = 0; b < boards.size() && b < boards_.size(); ++b) {
        ordered_json object = progressObject(boards_[b], boards[b]);
        if (object.is_null())
            continue;
        std::string line = lineOf(object);
        // The serialized text is the comparison key, so any changed field writes a new line.
        if (line == lastProgress_[b])
            continue;
        lastProgress_[b] = line;
        write(line);
    }
}

void ConsoleJsonLog::result(int index, const BoardOutcome &outcome, int code)
{
    // "time" is elapsedMs in seconds: 2500 ms is written as 2.5.
    ordered_json object = {{"type", "result"},
                           {"board", board(index)},
                           {"result", outcomeName(outcome)},
                           {"code", code},
                           {"text", outcomeText(outcome)},
                           {"time", double(outcome.elapsedMs) / kMsPerSecond}};
    write(lineOf(object));
}

void ConsoleJsonLog::summary(const std::vector<BoardOutcome> &outcomes, int code)
{
    // All five results get a count, zero included, so a script always finds every key.
    ordered_json object = {{"type", "summary"}, {"boards", outcomes.size()}};
    for (BoardOutcome::Result result : {BoardOutcome::Done, BoardOutcome::Different, BoardOutcome::Failed,
                                        BoardOutcome::TimedOut, BoardOutcome::Aborted}) {
        // A BoardOutcome with only its result set, to get from outcomeName the key that result is
        // written under.
        BoardOutcome kind;
        kind.result = result;
        object[outcomeName(kind)] = std::count_if(outcomes.begin(), outcomes.end(),
                                                  [&](const BoardOutcome &o) { return o.result == result; });
    }
    object["code"] = code;
    write(lineOf(object));
}

}  // namespace boardrecovery
