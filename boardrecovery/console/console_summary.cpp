/*
 * Turns each board's outcome into text and exit codes for the console. outcomeName gives scripts
 * one word per outcome, and outcomeText gives the operator a result line that carries the
 * outcome's text. summaryTable lines up those result lines beside the board addresses and times,
 * measuring width in terminal columns. exitCodeOf maps an outcome onto the exit constants, and a
 * signal can lift an aborted job's code above 128.
 */
#include "boardrecovery/console/console_summary.h"

#include <algorithm>
#include <cstdio>

namespace boardrecovery {
namespace {

constexpr double kMsPerSecond = 1000.0;
const std::string kColumnGap = "  ";

}  // namespace

std::string outcomeName(const BoardOutcome &o)
{
    switch (o.result) {
    case BoardOutcome::Done:
        return "done";
    case BoardOutcome::Different:
        return "different";
    case BoardOutcome::Failed:
        return "failed";
    case BoardOutcome::TimedOut:
        return "timed_out";
    case BoardOutcome::Aborted:
        return "aborted";
    }
    // Reached only when result holds a value outside the named cases; the name is then empty.
    return {};
}

std::string outcomeText(const BoardOutcome &o)
{
    switch (o.result) {
    case BoardOutcome::Done:
        return "done";
    case BoardOutcome::Different:
        return o.text.empty() ? "different" : "different: " + o.text;
    case BoardOutcome::Failed:
        return o.text;
    case BoardOutcome::TimedOut:
        return "timed out: " + o.text;
    case BoardOutcome::Aborted:
        return "aborted";
    }
    return {};
}

namespace {

// Columns as the terminal shows them: UTF-8 continuation bytes take no room.
size_t columns(const std::string &text)
{
    // Counts every byte whose top two bits are not 10, so only UTF-8 continuation bytes are
    // skipped: a two-byte Cyrillic letter counts as one column.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string padded(const std::string &text, size_t width)
{
    // Text already as wide as width, or wider, gets no padding and is never cut, so one long row
    // widens its column instead.
    return text + std::string(width > columns(text) ? width - columns(text) : 0, ' ');
}

}  // namespace

std::string summaryTable(const std::vector<std::string> &boards, const std::vector<BoardOutcome> &outcomes)
{
    std::vector<std::string> results;
    // The header words set the smallest widths, so a column is never narrower than its heading.
    size_t boardWidth = columns("board"), resultWidth = columns("result");
    // Rows stop at the shorter of the two vectors; extra boards or outcomes are left out of the
    // table.
    for (size_t b = 0; b < boards.size() && b < outcomes.size(); ++b) {
        results.push_back(outcomeText(outcomes[b]));
        boardWidth = std::max(boardWidth, columns(boards[b]));
        resultWidth = std::max(resultWidth, columns(results.back()));
    }
    std::string table =
        padded("board", boardWidth) + kColumnGap + padded("result", resultWidth) + kColumnGap + "time\n";
    for (size_t b = 0; b < results.size(); ++b) {
        char time[32];
        // Milliseconds shown as seconds to one decimal: elapsedMs 1234 gives "1.2 s".
        std::snprintf(time, sizeof time, "%.1f s", double(outcomes[b].elapsedMs) / kMsPerSecond);
        table += padded(boards[b], boardWidth) + kColumnGap + padded(results[b], resultWidth) + kColumnGap +
                 time + "\n";
    }
    return table;
}

int exitCodeOf(const BoardOutcome &outcome, int signalNumber)
{
    switch (outcome.result) {
    case BoardOutcome::Done:
        return kExitOk;
    case BoardOutcome::Different:
        return kExitImagesDiffer;
    case BoardOutcome::Failed:
    case BoardOutcome::TimedOut:
        return kExitError;
    case BoardOutcome::Aborted:
        // Follows the shell's convention: a job aborted by signal 2 exits with 130; with no signal
        // it is a plain error.
        return signalNumber ? kExitSignalBase + signalNumber : kExitError;
    }
    return kExitError;
}

}  // namespace boardrecovery
