#include "boardrecovery/flash_mode.h"

#include <charconv>

namespace boardrecovery {
namespace {

constexpr std::string_view kTitles[kModeCount] = {
    "Сравнить с образом в плате",
    "Записать образ в плату",
    "Дамп флеш AM29",
    "Дамп флеш NAND",
    "Восстановление флеш AM29 из дампа",
    "Восстановление флеш NAND из дампа",
    "Старт образа на плате",
    "Стирание флеш AM29",
    "Стирание флеш NAND",
    "Рестарт платы",
    "Тест соединения с платой",
};

constexpr std::string_view kNames[kModeCount] = {
    "compare", "write",      "dump-am29",  "dump-nand", "restore-am29", "restore-nand",
    "start",   "erase-am29", "erase-nand", "restart",   "test",
};

bool valid(int mode)
{
    return mode >= 0 && mode < kModeCount;
}

}  // namespace

std::string_view modeTitle(int mode)
{
    return valid(mode) ? kTitles[mode] : std::string_view();
}
std::string_view modeName(int mode)
{
    return valid(mode) ? kNames[mode] : std::string_view();
}

std::optional<int> parseMode(std::string_view text)
{
    for (int m = 0; m < kModeCount; ++m)
        if (text == kNames[m])
            return m;
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && valid(value))
        return value;
    return std::nullopt;
}

bool modeNeedsFile(int mode)
{
    return mode == MODE_COMPARE || mode == MODE_WRITE_IMAGE || mode == MODE_RESTORE_AM29 ||
           mode == MODE_RESTORE_NAND || mode == MODE_START_IMAGE;
}

bool modeIsDump(int mode)
{
    return mode == MODE_DUMP_AM29 || mode == MODE_DUMP_NAND;
}

bool modeHasFormImageLimit(int mode)
{
    return mode == MODE_COMPARE || mode == MODE_WRITE_IMAGE || mode == MODE_START_IMAGE;
}

std::string_view modeConfirmation(int mode)
{
    switch (mode) {
    case MODE_RESTORE_AM29:
        return "Вы уверены, что хотите восстановить содержимое флеш AM29 из дампа, эта операция СОТРЕТ "
               "находящиеся СЕЙЧАС на флеш ЗАГРУЗЧИКИ, НЕОБХОДИМЫЕ для штатного СТАРТА платы???";
    case MODE_RESTORE_NAND:
        return "Вы уверены, что хотите восстановить содержимое флеш NAND из дампа, эта операция СОТРЕТ "
               "находящиеся СЕЙЧАС на флеш ПОЛЬЗОВАТЕЛЬСКИЕ ФАЙЛЫ и ОСНОВНОЙ ЗАГРУЗЧИК ПЛАТЫ???";
    case MODE_ERASE_AM29:
        return "Вы уверены, что хотите ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш AM29 (эта флеш содержит "
               "ЗАГРУЗЧИКИ, НЕОБХОДИМЫЕ для штатного СТАРТА платы)???";
    case MODE_ERASE_NAND:
        return "Вы уверены, что хотите ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш NAND (на этой флеш находятся "
               "ПОЛЬЗОВАТЕЛЬСКИЕ ФАЙЛЫ и ОСНОВНОЙ ЗАГРУЗЧИК ПЛАТЫ!!!)???";
    default:
        return {};
    }
}

bool modeCanVerify(int mode)
{
    return mode == MODE_WRITE_IMAGE || mode == MODE_RESTORE_AM29 || mode == MODE_RESTORE_NAND;
}

}  // namespace boardrecovery
