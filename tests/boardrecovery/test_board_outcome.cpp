/*
 * Checks the verdict for an operation through verdictOf, verdictLine and verdictLevel over a table
 * of OperationEnd rows. Each row gives the expected result, verdict text, summary line and log
 * level. The rows show a failure string outranking a reached goal, a time-out string deciding
 * TimedOut only when the goal was not reached, and an unfinished run with no text at all falling
 * back to a generic failure text.
 */
#include <gtest/gtest.h>

#include "boardrecovery/board_outcome.h"

namespace boardrecovery::test {
namespace {

// The verdict follows how the operation ended; the first error line alone decides nothing.
TEST(BoardOutcome, VerdictFollowsHowTheOperationEnded)
{
    // A stray reply in the last position must not turn a finished operation into a failure.
    const std::string stray = "Неизвестный ответ в фазе ожидания записи или сравнения 0x83 0x00";
    // OperationEnd is filled positionally: the aborted flag, goal reached, compare differed, then
    // three text fields, as the rows use them.
    struct Case {
        const char *what;
        OperationEnd end;
        BoardOutcome::Result result;
        std::string text;
        std::string line;
        LogLevel level;
    } cases[] = {
        {"done with recovered errors",
         {false, true, false, "", "", stray},
         BoardOutcome::Done,
         "",
         "Итог: выполнено",
         LOG_INFO},
        {"done, then the disconnect timed out",
         {false, true, false, "", "Таймаут в фазе разъединения", ""},
         BoardOutcome::Done,
         "",
         "Итог: выполнено",
         LOG_INFO},
        {"compare answered different",
         {false, true, true, "", "", ""},
         BoardOutcome::Different,
         "",
         "Итог: образ в плате и файл отличаются",
         LOG_WARNING},
        {"the board refused the write",
         {false, false, false, "<-- Ошибка записи образа: X", "", stray},
         BoardOutcome::Failed,
         "<-- Ошибка записи образа: X",
         "Итог: ошибка: <-- Ошибка записи образа: X",
         LOG_ERROR},
        {"a failure outweighs a reached goal",
         {false, true, false, "Дамп NAND неполон", "", ""},
         BoardOutcome::Failed,
         "Дамп NAND неполон",
         "Итог: ошибка: Дамп NAND неполон",
         LOG_ERROR},
        {"silent board",
         {false, false, false, "", "Таймаут в фазе ожидания соединения", stray},
         BoardOutcome::TimedOut,
         "Таймаут в фазе ожидания соединения",
         "Итог: плата не ответила: Таймаут в фазе ожидания соединения",
         LOG_ERROR},
        {"job-level error, engine never ran",
         {false, false, false, "", "", "Неизвестный режим 11"},
         BoardOutcome::Failed,
         "Неизвестный режим 11",
         "Итог: ошибка: Неизвестный режим 11",
         LOG_ERROR},
        {"ended unfinished without any error line",
         {false, false, false, "", "", ""},
         BoardOutcome::Failed,
         "Операция не выполнена",
         "Итог: ошибка: Операция не выполнена",
         LOG_ERROR},
        {"aborted after the goal",
         {true, true, false, "", "", ""},
         BoardOutcome::Aborted,
         "",
         "Итог: прервано оператором",
         LOG_WARNING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The summary line is built from the outcome alone, and the level from its result alone.
        BoardOutcome o = verdictOf(c.end);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(verdictLine(o), c.line);
        EXPECT_EQ(verdictLevel(o.result), c.level);
    }
}

}  // namespace
}  // namespace boardrecovery::test
