#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "boardrecovery/console/console_log.h"
#include "boardrecovery/console/console_summary.h"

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

    log.addLogLine(0, LOG_INFO, "Ждем...");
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

// With several boards every line and every status line begins with its board's address; the
// status block keeps one line per board below the log.
TEST(ConsoleLog, SeveralBoardsPrefixTheirLines)
{
    TerminalOutput out;
    ConsoleLog log(out.file(), true, {"198.18.0.2", "198.18.0.10"});
    FlashProgress upload;
    upload.active = true;
    upload.totalBlocks = 100;
    upload.doneBlocks = 50;
    log.showProgress(std::vector<FlashProgress>{upload, FlashProgress()});
    std::string bar = out.text();
    EXPECT_NE(bar.find("\r198.18.0.2      закачка ["), std::string::npos) << bar;
    EXPECT_NE(bar.find(" 50% 50/100 кб\n198.18.0.10     "), std::string::npos) << bar;

    log.addLogLine(1, LOG_ERROR, "Таймаут в фазе ожидания соединения");
    std::string text = out.text().substr(bar.size());
    // Up one line, clear to the end of the screen, the line, the status block again.
    EXPECT_EQ(text.rfind("\033[1A\r\033[J\033[31m198.18.0.10     ", 0), 0u) << text;
    EXPECT_NE(text.find(" Таймаут в фазе ожидания соединения\033[0m\n\r198.18.0.2      закачка"),
              std::string::npos)
        << text;
    log.endOfBoard(1);
    log.showProgress(std::vector<FlashProgress>{upload, FlashProgress()});
    EXPECT_NE(out.text().find("198.18.0.10     завершена"), std::string::npos);
    EXPECT_EQ(log.errorLines(), 1);

    TerminalOutput pipe;
    ConsoleLog plain(pipe.file(), false, {"198.18.0.2", "198.18.0.10"});
    plain.addLogLine(0, LOG_INFO, "--- Тест соединения с платой");
    EXPECT_EQ(pipe.text().rfind("198.18.0.2      20", 0), 0u) << pipe.text();
    EXPECT_EQ(pipe.text().substr(16 + 24), "--- Тест соединения с платой\n");
}

// A terminal with fewer rows than boards keeps a compact block: the boards packed into the
// width, on all rows but one, the rest counted; a taller terminal gets a line per board again.
TEST(ConsoleLog, ShortTerminalKeepsACompactStatusBlock)
{
    const std::vector<std::string> boards = {"198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5",
                                             "198.18.0.6"};
    FlashProgress upload;
    upload.active = true;
    upload.totalBlocks = 100;
    upload.doneBlocks = 50;
    FlashProgress waiting;
    waiting.waitTotalMs = 20000;
    waiting.waitLeftMs = 11500;
    const std::vector<FlashProgress> progress = {upload, {}, {}, waiting, upload};
    struct Case {
        int rows, columns;
        std::string block;  // what follows the log line, status lines joined by '\n'
    } cases[] = {
        {4, 80,
         "198.18.0.2 50%        198.18.0.3 ...        198.18.0.4 завершена\n"
         "198.18.0.5 ждем 12 с  198.18.0.6 50%"},
        {3, 80,
         "198.18.0.2 50%        198.18.0.3 ...        198.18.0.4 завершена\n"
         "198.18.0.5 ждем 12 с  198.18.0.6 50%"},
        {2, 80, "198.18.0.2 50%        198.18.0.3 ...        +3"},
        {3, 30, "198.18.0.2 50%\n+4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
        TerminalOutput out;
        ConsoleLog log(out.file(), true, boards);
        log.setTerminalSize(c.rows, c.columns);
        log.endOfBoard(2);
        log.showProgress(progress);
        log.addLogLine(0, LOG_INFO, "Ждем...");
        std::string text = out.text();
        size_t block = text.find("Ждем...\033[0m\n\r");
        ASSERT_NE(block, std::string::npos) << text;
        std::string shown = text.substr(block + std::string("Ждем...\033[0m\n\r").size());
        EXPECT_EQ(shown, c.block);
        for (size_t from = 0, end = 0; from < shown.size(); from = end + 1) {
            end = std::min(shown.find('\n', from), shown.size());
            EXPECT_LE(shown.substr(from, end - from).size(), size_t(c.columns) * 2);  // Cyrillic: 2 bytes
        }
    }

    // Tall enough again: one line per board.
    TerminalOutput out;
    ConsoleLog log(out.file(), true, boards);
    log.setTerminalSize(10, 80);
    log.showProgress(progress);
    const std::string tall = out.text();
    EXPECT_EQ(std::count(tall.begin(), tall.end(), '\n'), 4) << tall;
    EXPECT_NE(tall.find("198.18.0.5      ожидание ["), std::string::npos) << tall;
}

TEST(ConsoleSummary, ResultsAndExitCodes)
{
    std::vector<BoardOutcome> outcomes = {
        {BoardOutcome::Done, "", 1234, 2},
        {BoardOutcome::TimedOut, "Таймаут в фазе ожидания соединения", 3050, 0},
        {BoardOutcome::Failed, "<-- Ошибка записи образа: Неизвестная ошибка", 900, 2},
        {BoardOutcome::Aborted, "", 100, 0},
        {BoardOutcome::Different, "", 15000, 1},
    };
    std::vector<std::string> boards = {"198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5", "198.18.0.16"};
    // Columns line up as a terminal shows them: a Cyrillic letter takes one column.
    constexpr size_t kWidest = 45;  // "timed out: Таймаут в фазе ожидания соединения"
    auto pad = [&](size_t used) { return std::string(kWidest - used, ' '); };
    EXPECT_EQ(summaryTable(boards, outcomes),
              "board        result" + pad(6) + "  time\n" + "198.18.0.2   done" + pad(4) + "  1.2 s\n" +
                  "198.18.0.3   timed out: Таймаут в фазе ожидания соединения  3.0 s\n" +
                  "198.18.0.4   <-- Ошибка записи образа: Неизвестная ошибка" + pad(44) + "  0.9 s\n" +
                  "198.18.0.5   aborted" + pad(7) + "  0.1 s\n" + "198.18.0.16  different" + pad(9) +
                  "  15.0 s\n");
    const std::pair<BoardOutcome::Result, int> codes[] = {{BoardOutcome::Done, 0},
                                                          {BoardOutcome::Different, 3},
                                                          {BoardOutcome::Failed, 1},
                                                          {BoardOutcome::TimedOut, 1},
                                                          {BoardOutcome::Aborted, 130}};
    for (const auto &[result, code] : codes)
        EXPECT_EQ(exitCodeOf({result, "", 0, 0}, SIGINT), code) << int(result);
}

}  // namespace
}  // namespace boardrecovery
