#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "boardrecovery/console/console_log.h"

namespace boardrecovery {
namespace {

// What the console wrote to a terminal, as a string.
class TerminalOutput {
public:
    TerminalOutput() : file_(open_memstream(&text_, &size_)) {}
    ~TerminalOutput()
    {
        std::fclose(file_);
        std::free(text_);
    }
    FILE *file() const { return file_; }
    std::string text()
    {
        std::fflush(file_);
        return std::string(text_, size_);
    }

private:
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// A long phase wait counts down on the status line; a log line keeps it below the log.
TEST(ConsoleLog, LongWaitCountsDownBelowTheLog)
{
    TerminalOutput out;
    ConsoleLog log(out.file(), true);
    FlashProgress waiting;
    waiting.waitTotalMs = 150000;
    waiting.waitLeftMs = 141200;
    log.showProgress(waiting);
    EXPECT_NE(out.text().find("осталось 142 с из 150 с"), std::string::npos) << out.text();

    log.addLogLine(LOG_INFO, "Ждем...");
    std::string text = out.text();
    size_t line = text.find("Ждем...");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(text.find("осталось 142 с из 150 с", line), std::string::npos) << text;

    // A short wait (a reply within a second) shows nothing; an upload shows its bar.
    FlashProgress shortWait;
    shortWait.waitTotalMs = 1000;
    shortWait.waitLeftMs = 900;
    log.showProgress(shortWait);
    EXPECT_EQ(out.text().substr(out.text().size() - 4), "\r\033[K");
    FlashProgress upload;
    upload.active = true;
    upload.totalBlocks = 8192;
    upload.doneBlocks = 2048;
    upload.waitTotalMs = 150000;
    log.showProgress(upload);
    EXPECT_NE(out.text().find("закачка", text.size()), std::string::npos);
    EXPECT_NE(out.text().find(" 25% 2048/8192 кб", text.size()), std::string::npos);

    // Nothing of this reaches a file or pipe.
    TerminalOutput pipe;
    ConsoleLog plain(pipe.file(), false);
    plain.showProgress(waiting);
    EXPECT_EQ(pipe.text(), "");
}

}  // namespace
}  // namespace boardrecovery
