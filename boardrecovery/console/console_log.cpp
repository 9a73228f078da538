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
    if (!barShown_)
        return;
    std::fputs("\r\033[K", out_);
    barShown_ = false;
}

void ConsoleLog::addLogLine(LogLevel level, const std::string &text)
{
    if (level == LOG_ERROR)
        ++errors_;
    clearBar();
    std::string line = logTimeStamp() + text;
    if (terminal_)
        std::fprintf(out_, "%s%s\033[0m\n", colourOf(level), line.c_str());
    else
        std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void ConsoleLog::showProgress(const FlashProgress &p)
{
    if (!terminal_ || p.totalBlocks == 0)
        return;
    if (!p.active) {
        clearBar();
        return;
    }
    int filled = int(uint64_t(p.doneBlocks) * kBarWidth / p.totalBlocks);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '.');
    std::fprintf(out_, "\r%s [%s] %3u%% %u/%u кб", p.kind == FlashProgress::Upload ? "закачка" : "дамп",
                 bar.c_str(), unsigned(uint64_t(p.doneBlocks) * 100 / p.totalBlocks), p.doneBlocks,
                 p.totalBlocks);
    if (p.parts > 1)
        std::fprintf(out_, " (часть %d из %d)", p.part + 1, p.parts);
    std::fflush(out_);
    barShown_ = true;
}

}  // namespace boardrecovery
