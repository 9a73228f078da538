/*
 * Holds one constant row per operation (console name, form title, log header, timeout text, target
 * flash, deadline, minimum boot monitor, confirmation, file need, size limit, processor gate and
 * read-back mode) and answers lookups into it. Every lookup goes by position: a mode's numeric
 * value indexes the table, and a compile-time check keeps the rows in mode order. A value past the
 * table becomes nullptr in findOperation or the blank kUnknownOperation row in operationOf, so
 * callers that only read fields never index outside the array. parseMode takes either a console
 * name or a plain decimal number.
 */
#include "boardrecovery/flash_mode.h"

#include <array>
#include <charconv>

namespace boardrecovery {
namespace {

// Deadlines of the modes' own commands.
constexpr uint32_t kCompareWaitMs = 4000;
constexpr uint32_t kWriteWaitMs = 20000;
constexpr uint32_t kFlashWaitMs = 150000;  // restore and erase
constexpr uint32_t kStartWaitMs = 1000;
constexpr uint32_t kRestartWaitMs = 1000;
// The form has always refused image files longer than this in the image modes.
constexpr long long kImageLimit = 851968;

// What the engine says of a silence no mode's command should meet.
constexpr std::string_view kNoOperationTimeout = "Таймаут в неизвестном режиме";

// These four questions become FlashOperation::confirmation; rows that leave it empty start without
// asking anything.
constexpr std::string_view kRestoreAm29Question =
    "Вы уверены, что хотите восстановить содержимое флеш AM29 из дампа, эта операция СОТРЕТ "
    "находящиеся СЕЙЧАС на флеш ЗАГРУЗЧИКИ, НЕОБХОДИМЫЕ для штатного СТАРТА платы???";
constexpr std::string_view kRestoreNandQuestion =
    "Вы уверены, что хотите восстановить содержимое флеш NAND из дампа, эта операция СОТРЕТ "
    "находящиеся СЕЙЧАС на флеш ПОЛЬЗОВАТЕЛЬСКИЕ ФАЙЛЫ и ОСНОВНОЙ ЗАГРУЗЧИК ПЛАТЫ???";
constexpr std::string_view kEraseAm29Question =
    "Вы уверены, что хотите ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш AM29 (эта флеш содержит "
    "ЗАГРУЗЧИКИ, НЕОБХОДИМЫЕ для штатного СТАРТА платы)???";
constexpr std::string_view kEraseNandQuestion =
    "Вы уверены, что хотите ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш NAND (на этой флеш находятся "
    "ПОЛЬЗОВАТЕЛЬСКИЕ ФАЙЛЫ и ОСНОВНОЙ ЗАГРУЗЧИК ПЛАТЫ!!!)???";

using T = FlashTarget;
using F = FileNeed;

// clang-format off
constexpr std::array<FlashOperation, kModeCount> kOperations = {{
    // mode, name, title,
    // header, header names the file, timeout text,
    // target, wait, boot monitor, confirmation, file, size limit, processor gate, read back
    {MODE_COMPARE, "compare", "Сравнить с образом в плате",
     "--- Сравнение с образом из файла '", true, "Таймаут в фазе сравнения образа",
     T::None, kCompareWaitMs, 0, {}, F::Image, kImageLimit, true, std::nullopt},
    {MODE_WRITE_IMAGE, "write", "Записать образ в плату",
     "--- Запись образа из файла '", true, "Таймаут в фазе записи образа",
     T::None, kWriteWaitMs, 0, {}, F::Image, kImageLimit, true, MODE_COMPARE},
    {MODE_DUMP_AM29, "dump-am29", "Дамп флеш AM29",
     "--- Чтение дампа флеш AM29", false, kNoOperationTimeout,
     T::Am29, 0, kDumpVersion, {}, F::DumpDirectory, 0, false, std::nullopt},
    {MODE_DUMP_NAND, "dump-nand", "Дамп флеш NAND",
     "--- Чтение дампа флеш NAND", false, kNoOperationTimeout,
     T::Nand, 0, kDumpVersion, {}, F::DumpDirectory, 0, false, std::nullopt},
    {MODE_RESTORE_AM29, "restore-am29", "Восстановление флеш AM29 из дампа",
     "--- Восстановление флеш AM29 из дампа", false, "Таймаут в фазе восстановления дампа AM29",
     T::Am29, kFlashWaitMs, kDumpVersion, kRestoreAm29Question, F::DumpFile, 0, false, MODE_DUMP_AM29},
    {MODE_RESTORE_NAND, "restore-nand", "Восстановление флеш NAND из дампа",
     "--- Восстановление флеш NAND из дампа", false, "Таймаут в фазе восстановления дампа NAND",
     T::Nand, kFlashWaitMs, kDumpVersion, kRestoreNandQuestion, F::DumpFile, 0, false, MODE_DUMP_NAND},
    {MODE_START_IMAGE, "start", "Старт образа на плате",
     "--- Старт образа из файла '", true, "Таймаут в фазе старта образа",
     T::None, kStartWaitMs, 0, {}, F::Image, kImageLimit, false, std::nullopt},
    {MODE_ERASE_AM29, "erase-am29", "Стирание флеш AM29",
     "--- Стирание флеш AM29", false, "Таймаут в фазе стирания AM29",
     T::Am29, kFlashWaitMs, kEraseVersion, kEraseAm29Question, F::None, 0, false, std::nullopt},
    {MODE_ERASE_NAND, "erase-nand", "Стирание флеш NAND",
     "--- Стирание флеш NAND", false, "Таймаут в фазе стирания NAND",
     T::Nand, kFlashWaitMs, kEraseVersion, kEraseNandQuestion, F::None, 0, false, std::nullopt},
    {MODE_RESTART, "restart", "Рестарт платы",
     "--- Рестарт платы", false, "Таймаут в фазе рестарта платы",
     T::None, kRestartWaitMs, kEraseVersion, {}, F::None, 0, false, std::nullopt},
    {MODE_TEST_CONNECTION, "test", "Тест соединения с платой",
     "--- Тест соединения с платой", false, kNoOperationTimeout,
     T::None, 0, 0, {}, F::None, 0, false, std::nullopt},
}};

// What a value outside the table stands for: an operation that names, needs and asks nothing.
constexpr FlashOperation kUnknownOperation = {
    static_cast<FlashMode>(kModeCount), {}, {}, {}, false, kNoOperationTimeout,
    T::None, 0, 0, {}, F::None, 0, false, std::nullopt};
// clang-format on

// The rows are looked up by position.
constexpr bool rowsInModeOrder()
{
    // Each row's mode must equal its index; with the first two rows swapped, kOperations[1].mode
    // would be MODE_COMPARE (0), not 1, and the check returns false.
    for (int m = 0; m < kModeCount; ++m)
        if (static_cast<int>(kOperations[static_cast<size_t>(m)].mode) != m)
            return false;
    return true;
}
// Evaluated at compile time, so a misordered table stops the build instead of making findOperation
// hand back another mode's row.
static_assert(rowsInModeOrder());

}  // namespace

// Only the image modes have headerNamesFile, and their headers end in an opening quote; compare on
// "a.bin" gives "--- Сравнение с образом из файла 'a.bin'", while a dump header ignores path.
std::string FlashOperation::headerFor(const std::string &path) const
{
    std::string line(header);
    if (headerNamesFile)
        line += path + "'";
    return line;
}

std::span<const FlashOperation> flashOperations()
{
    return kOperations;
}

std::optional<FlashMode> modeAt(int index)
{
    // Positions 0..10 map to the mode of the same value; any other int, negative included, gives
    // nullopt.
    if (index < 0 || index >= kModeCount)
        return std::nullopt;
    return static_cast<FlashMode>(index);
}

int modeIndex(FlashMode mode)
{
    return static_cast<int>(mode);
}

const FlashOperation *findOperation(FlashMode mode)
{
    // modeIndex yields the underlying uint8_t, which is never negative, so only the upper bound
    // needs checking below; a value of 11 or more yields nullptr.
    const int index = modeIndex(mode);
    return index < kModeCount ? &kOperations[static_cast<size_t>(index)] : nullptr;
}

const FlashOperation &operationOf(FlashMode mode)
{
    const FlashOperation *operation = findOperation(mode);
    // The fallback row has an empty name, header and confirmation; flash_sm's checkBoards uses
    // findOperation instead and turns the missing row into an unknown-mode error.
    return operation ? *operation : kUnknownOperation;
}

std::optional<FlashMode> parseMode(std::string_view text)
{
    // Names are tried before numbers: "write" gives MODE_WRITE_IMAGE.
    for (const FlashOperation &operation : kOperations)
        if (text == operation.name)
            return operation.mode;
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "4" gives MODE_RESTORE_AM29, "4x" fails because end stops
    // short, and "12" or "-1" parse but modeAt rejects them.
    if (ec == std::errc() && end == text.data() + text.size())
        return modeAt(value);
    return std::nullopt;
}

}  // namespace boardrecovery
