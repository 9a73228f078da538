// The log matcher the end-to-end suites use: it lets through the retries a slow machine causes
// and nothing else.
#include <gtest/gtest.h>

#include "log_with_retries.h"

namespace boardrecovery::test {
namespace {

using Texts = std::vector<std::string>;

// The expected log of an AM29 dump; every case below is a copy of it, edited by index from 0 to 8.
const Texts kDump = {"--- Чтение дампа флеш AM29",
                     "--> Запрос аварийного загрузчика...",
                     "<-- Ответил аварийный загрузчик версии 1.1.08.9070 (TMS6412)",
                     "--> Команда на чтение дампа флеш AM29 из платы...",
                     "Дамп удачно записан в файл a_incomplete.bin",
                     "--> Команда на разъединение...",
                     "<-- Разъединение",
                     "=== Операция завершена",
                     "Итог: выполнено"};

Texts edited(Texts texts, size_t at, const Texts &inserted, size_t removed = 0)
{
    // Erasing before inserting makes `removed` count only the original lines at `at`, never the
    // inserted ones.
    texts.erase(texts.begin() + long(at), texts.begin() + long(at + removed));
    texts.insert(texts.begin() + long(at), inserted.begin(), inserted.end());
    return texts;
}

TEST(LogWithRetries, RetriesPassAndEveryOtherDifferenceFails)
{
    // References into kDump, which outlives every case.
    const std::string &hello = kDump[2], &dumpRequest = kDump[3];
    // An answer the board gives late; it passes only where a resend came before it.
    const std::string stray = "Неизвестный ответ в фазе ожидания разъединения 0x8B 0x00";
    struct Case {
        const char *what;
        Texts logged;
        bool passes;
    } cases[] = {
        {"as expected", kDump, true},
        {"connect resent, answered twice", edited(kDump, 2, {kDump[1], hello, hello}, 1), true},
        {"dump request resent, a long wait", edited(kDump, 4, {dumpRequest, "Ждем..."}), true},
        {"a stray answer with no resend", edited(kDump, 6, {stray}), false},
        {"late answer after a resend", edited(edited(kDump, 4, {dumpRequest}), 7, {stray}), true},
        {"answer repeated with no resend", edited(kDump, 3, {hello}), false},
        {"a line missing", edited(kDump, 4, {}, 1), false},
        {"the verdict missing", edited(kDump, 8, {}, 1), false},
        {"a wrong verdict", edited(kDump, 8, {"Итог: ошибка"}, 1), false},
        {"two lines swapped", edited(kDump, 5, {kDump[6], kDump[5]}, 2), false},
        {"an extra error line", edited(kDump, 4, {"Неверный адрес дампа 0"}), false},
        {"an earlier request repeated later", edited(kDump, 5, {kDump[1]}), false},
        {"a line beyond the end", edited(kDump, 9, {"Итог: выполнено"}), false},
    };
    // The bool cast keeps only whether the matcher passed, and the case's name says which edit
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(bool(loggedWithRetries(c.logged, kDump)), c.passes) << c.what;
}

}  // namespace
}  // namespace boardrecovery::test
