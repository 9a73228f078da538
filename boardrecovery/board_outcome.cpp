/*
 * Turns what is known of an ended operation into a board verdict, then maps that verdict to its
 * closing log line and its log level.
 */
#include "boardrecovery/board_outcome.h"

namespace boardrecovery {

BoardOutcome verdictOf(const OperationEnd &end)
{
    BoardOutcome o;
    // The checks run in priority order: abort, then failure, then goal reached, then timeout. A
    // timeout line therefore counts only when the goal was not reached; for example, goal reached
    // plus a timeout line gives Done.
    if (end.aborted) {
        o.result = BoardOutcome::Aborted;
    } else if (!end.failure.empty()) {
        o.result = BoardOutcome::Failed;
        o.text = end.failure;
    } else if (end.goalReached) {
        // A board that restarts or starts its image may well not answer the disconnect.
        o.result = end.imagesDiffer ? BoardOutcome::Different : BoardOutcome::Done;
    } else if (!end.timeout.empty()) {
        o.result = BoardOutcome::TimedOut;
        o.text = end.timeout;
    } else {
        o.result = BoardOutcome::Failed;
        // Nothing explains the unfinished operation here, so the first error line stands in for
        // it, or a generic text when there was none.
        o.text = end.firstError.empty() ? "Операция не выполнена" : end.firstError;
    }
    return o;
}

std::string verdictLine(const BoardOutcome &outcome)
{
    switch (outcome.result) {
    case BoardOutcome::Done:
        return "Итог: выполнено";
    case BoardOutcome::Different:
        // A read-back also says where.
        return outcome.text.empty() ? "Итог: образ в плате и файл отличаются"
                                    : "Итог: образ в плате и файл отличаются: " + outcome.text;
    case BoardOutcome::Failed:
        return "Итог: ошибка: " + outcome.text;
    case BoardOutcome::TimedOut:
        return "Итог: плата не ответила: " + outcome.text;
    case BoardOutcome::Aborted:
        return "Итог: прервано оператором";
    }
    // This is reached only for a value outside the enumerators, and then an empty line results;
    // verdictLevel gives error in the same case.
    return {};
}

LogLevel verdictLevel(BoardOutcome::Result result)
{
    switch (result) {
    case BoardOutcome::Done:
        return LOG_INFO;
    case BoardOutcome::Different:
    case BoardOutcome::Aborted:
        return LOG_WARNING;
    case BoardOutcome::Failed:
    case BoardOutcome::TimedOut:
        return LOG_ERROR;
    }
    return LOG_ERROR;
}

}  // namespace boardrecovery
