/*
 * Writes time-stamped log lines and, on a terminal, keeps a block of status lines below them. bar_
 * holds the block as drawn: each log line erases the block with cursor moves, prints itself and
 * redraws the same block, so the log scrolls above and the status stays at the bottom.
 * showProgress rebuilds the block from the boards' figures, as one line for a single board, one
 * line per board with its address, or a packed grid when the terminal is too short, and redraws
 * only when the lines changed. endOfBoard marks a board so its status reads "завершена" instead of
 * its figures.
 */
#include "boardrecovery/console/console_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace boardrecovery {
namespace {

// Marks between the brackets, whatever the figures.
constexpr int kBarWidth = 40;

const char *colourOf(LogLevel level)
{
    switch (level) {
    case LOG_ERROR:
        return "\033[31m";
    case LOG_WARNING:
        return "\033[35m";
    case LOG_INFO:
        return "\033[34m";
    default:
        return "";
    }
}

}  // namespace

// localtime_r fills the caller's tm rather than a shared static one; the milliseconds come from
// the same time point as the seconds.
LocalClockReading readLocalClock()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    LocalClockReading reading;
    reading.millis =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    localtime_r(&seconds, &reading.time);
    return reading;
}

std::string logTimeStamp()
{
    const LocalClockReading reading = readLocalClock();
    const std::tm &t = reading.time;
    const int ms = reading.millis;
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; the trailing space
    // separates the stamp from the text.
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d.%03d ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return text;
}

ConsoleLog::ConsoleLog(FILE *out, bool terminal, std::vector<std::string> boards)
    : out_(out), terminal_(terminal), boards_(std::move(boards)), boardEnded_(boards_.size(), false)
{
}

std::string ConsoleLog::prefix(int board) const
{
    // A single board, or an index outside the list, gets no prefix.
    if (boards_.size() < 2 || board < 0 || size_t(board) >= boards_.size())
        return {};
    std::string address = boards_[size_t(board)];
    return address + std::string(address.size() < kAddressWidth ? kAddressWidth - address.size() : 0, ' ') +
           " ";
}

void ConsoleLog::clearBar()
{
    if (bar_.empty())
        return;
    // drawBar leaves the cursor on the block's last line, so it moves up size-1 lines to the
    // first.
    if (bar_.size() > 1)
        std::fprintf(out_, "\033[%zuA", bar_.size() - 1);
    // \033[J clears to the end of the screen, taking every block line; one line needs only \033[K.
    std::fputs(bar_.size() > 1 ? "\r\033[J" : "\r\033[K", out_);
    bar_.clear();
}

void ConsoleLog::drawBar()
{
    // No newline after the last line, so the cursor stays on the block and clearBar can find its
    // top.
    for (size_t i = 0; i < bar_.size(); ++i)
        std::fprintf(out_, "%s%s", i ? "\n" : "\r", bar_[i].c_str());
}

void ConsoleLog::addLogLine(int board, LogLevel level, const std::string &text)
{
    if (level == LOG_ERROR)
        ++errors_;
    // Copied because clearBar empties bar_, and the same block is redrawn under the new line.
    std::vector<std::string> bar = bar_;
    clearBar();
    std::string line = prefix(board) + logTimeStamp() + text;
    // The reset after each line keeps the level's colour from reaching the status block.
    if (terminal_)
        std::fprintf(out_, "%s%s\033[0m\n", colourOf(level), line.c_str());
    else
        std::fprintf(out_, "%s\n", line.c_str());
    bar_ = bar;
    drawBar();
    std::fflush(out_);
}

void ConsoleLog::endOfBoard(int board)
{
    // Indexes outside the list are ignored.
    if (board >= 0 && size_t(board) < boardEnded_.size())
        boardEnded_[size_t(board)] = true;
}

namespace {

std::string barOf(uint64_t filled, uint64_t total)
{
    // 300 of 1200 blocks give 300*40/1200 = 10 '#' and 30 '.'; a zero total gives an empty bar.
    size_t marks = total ? size_t(filled * kBarWidth / total) : 0;
    return "[" + std::string(marks, '#') + std::string(size_t(kBarWidth) - marks, '.') + "]";
}

std::string statusLine(const FlashProgress &p)
{
    char text[160];
    if (p.active && p.totalBlocks != 0) {
        std::snprintf(text, sizeof text, "%s %s %3u%% %u/%u кб",
                      p.kind == FlashProgress::Upload ? "закачка" : "дамп",
                      barOf(p.doneBlocks, p.totalBlocks).c_str(),
                      unsigned(uint64_t(p.doneBlocks) * 100 / p.totalBlocks), p.doneBlocks, p.totalBlocks);
        std::string line = p.verifying ? "проверка: " + std::string(text) : std::string(text);
        if (p.parts > 1)
            line += " (часть " + std::to_string(p.part + 1) + " из " + std::to_string(p.parts) + ")";
        return line;
    }
    if (p.countsDown()) {
        constexpr uint32_t kMsPerSecond = 1000;
        // Rounded up, so that "0 с" is never shown while the board still has time.
        unsigned left = (p.waitLeftMs + kMsPerSecond - 1) / kMsPerSecond;
        // The wait's bar is filled by the time left, so it empties as the wait runs out.
        std::snprintf(text, sizeof text, "ожидание %s осталось %u с из %u с",
                      barOf(p.waitLeftMs, p.waitTotalMs).c_str(), left,
                      unsigned(p.waitTotalMs / kMsPerSecond));
        return text;
    }
    return {};
}

// A board's status in a few columns, for the compact block.
std::string shortStatus(const FlashProgress &p)
{
    if (p.active && p.totalBlocks != 0)
        return std::to_string(uint64_t(p.doneBlocks) * 100 / p.totalBlocks) + "%";
    if (p.countsDown()) {
        constexpr uint32_t kMsPerSecond = 1000;
        return "ждем " + std::to_string((p.waitLeftMs + kMsPerSecond - 1) / kMsPerSecond) + " с";
    }
    return "...";
}

// Columns as the terminal shows them: UTF-8 continuation bytes take no room.
size_t columnsOf(const std::string &text)
{
    // Bytes of the form 10xxxxxx continue a character: "ждем" is 8 bytes and 4 columns.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Cells of "address status", as many a line as the width takes, on at most all rows but one
// (the log keeps a line); boards that find no room are counted on the last line.
std::vector<std::string> ConsoleLog::compactBlock(const std::vector<FlashProgress> &boards) const
{
    // Every cell is padded to the widest one, so the columns line up across lines.
    std::vector<std::string> cells;
    size_t width = 0;
    for (size_t b = 0; b < boards_.size(); ++b) {
        std::string status = boardEnded_[b]      ? std::string("завершена")
                             : b < boards.size() ? shortStatus(boards[b])
                                                 : std::string("...");
        cells.push_back(boards_[b] + " " + status);
        width = std::max(width, columnsOf(cells.back()));
    }
    const std::string gap = "  ";
    // The last cell on a line needs no gap, hence columns plus one gap: 80 columns and cells 20
    // wide give (80+2)/(20+2) = 3 a line; an unknown width still gives at least one.
    const size_t perLine =
        std::max<size_t>(1, (size_t(std::max(columns_, 1)) + gap.size()) / (width + gap.size()));
    // One row stays for the log; at least one line is used even when rows_ is 1 or less.
    const size_t maxLines = size_t(std::max(1, rows_ - 1));
    std::vector<std::string> lines;
    for (size_t first = 0; first < cells.size();) {
        // On the last line left, one cell's room goes to the count of the boards not shown.
        const bool lastRoom = lines.size() + 1 == maxLines && cells.size() - first > perLine;
        const size_t shown = lastRoom ? perLine - 1 : std::min(perLine, cells.size() - first);
        std::string line;
        for (size_t c = first; c < first + shown; ++c)
            line += (line.empty() ? "" : gap) + cells[c] + std::string(width - columnsOf(cells[c]), ' ');
        first += shown;
        if (lastRoom)
            line += (line.empty() ? "" : gap) + "+" + std::to_string(cells.size() - first);
        // The padding of the last cell is cut; a line with no visible text becomes empty.
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        if (lastRoom)
            break;
    }
    return lines;
}

void ConsoleLog::showProgress(const std::vector<FlashProgress> &boards)
{
    // Off a terminal the cursor moves would corrupt the output, so only the log lines are written.
    if (!terminal_)
        return;
    std::vector<std::string> lines;
    if (boards_.size() < 2) {
        // A single board's block is its status line or nothing, so figures that show neither clear
        // it.
        if (std::string line = boards.empty() ? std::string() : statusLine(boards.front()); !line.empty())
            lines.push_back(line);
    } else if (rows_ > 0 && boards_.size() + 1 > size_t(rows_)) {
        lines = compactBlock(boards);
    } else {
        for (size_t b = 0; b < boards_.size(); ++b) {
            std::string status = boardEnded_[b]      ? std::string("завершена")
                                 : b < boards.size() ? statusLine(boards[b])
                                                     : std::string();
            // Each board keeps its line even with no status, so lines do not shift as boards start
            // and stop.
            lines.push_back(prefix(int(b)) + status);
        }
    }
    // Identical lines are not redrawn, which spares the terminal a clear and redraw on every
    // unchanged update.
    if (lines == bar_)
        return;
    clearBar();
    bar_ = lines;
    drawBar();
    std::fflush(out_);
}

}  // namespace boardrecovery
