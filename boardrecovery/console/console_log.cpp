#include "boardrecovery/console/console_log.h"

#include <chrono>
#include <ctime>

namespace boardrecovery {
namespace {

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

std::string logTimeStamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int ms =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d.%03d ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return text;
}

void ConsoleLog::clearBar()
{
    if (bar_.empty())
        return;
    std::fputs("\r\033[K", out_);
    bar_.clear();
}

void ConsoleLog::addLogLine(LogLevel level, const std::string &text)
{
    if (level == LOG_ERROR)
        ++errors_;
    std::string bar = bar_;
    clearBar();
    std::string line = logTimeStamp() + text;
    if (terminal_)
        std::fprintf(out_, "%s%s\033[0m\n", colourOf(level), line.c_str());
    else
        std::fprintf(out_, "%s\n", line.c_str());
    if (!bar.empty()) {
        std::fputs(bar.c_str(), out_);
        bar_ = bar;
    }
    std::fflush(out_);
}

namespace {

std::string barOf(uint64_t filled, uint64_t total)
{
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
        std::string line = text;
        if (p.parts > 1)
            line += " (часть " + std::to_string(p.part + 1) + " из " + std::to_string(p.parts) + ")";
        return line;
    }
    if (p.countsDown()) {
        constexpr uint32_t kMsPerSecond = 1000;
        // Rounded up, so that "0 с" is never shown while the board still has time.
        unsigned left = (p.waitLeftMs + kMsPerSecond - 1) / kMsPerSecond;
        std::snprintf(text, sizeof text, "ожидание %s осталось %u с из %u с",
                      barOf(p.waitLeftMs, p.waitTotalMs).c_str(), left,
                      unsigned(p.waitTotalMs / kMsPerSecond));
        return text;
    }
    return {};
}

}  // namespace

void ConsoleLog::showProgress(const FlashProgress &p)
{
    if (!terminal_)
        return;
    std::string line = statusLine(p);
    if (line.empty()) {
        clearBar();
    } else if ("\r" + line != bar_) {
        bar_ = "\r" + line;
        std::fputs("\r\033[K", out_);
        std::fputs(bar_.c_str(), out_);
    } else {
        return;
    }
    std::fflush(out_);
}

}  // namespace boardrecovery
