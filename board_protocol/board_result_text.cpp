/*
 * Turns board result codes into the texts logged for replies. resultText switches on the reply's
 * status and fills in param1 or param2 as signed decimal, as eight-digit hex, or as names looked
 * up in small tables. Every table lookup goes through pick or a bounds check, so an unknown index
 * yields an empty or fallback text rather than an access past a table.
 */
#include "board_protocol/board_result_text.h"

#include <cstdio>

namespace boardrecovery {
namespace {

std::string dec(uint32_t value)
{
    // Prints the value as signed 32-bit, so 0xFFFFFFFF appears as -1.
    return std::to_string(int32_t(value));
}

// Indexed by command number for status 3. Each entry starts with a space so it can follow the base
// text directly; index 0 and numbers above 8 add nothing.
const char *const kCommandNames[] = {
    nullptr,
    " 'Установка соединения'",
    " 'Начало закачки образа'",
    " 'Блок данных'",
    " 'Команда записи образа во флеш'",
    " 'Разъединение'",
    " 'Команда сравнения образа с образом во флеш'",
    " 'Старт образа'",
    " 'Чтение дампа'",
};

// Indexed by param1 of status 8. Entries start with a comma so they extend the timeout text.
const char *const kAwaited[] = {
    nullptr,
    ", ожидалась установка соединения",
    ", ожидалось начало закачки образа",
    ", ожидался блок данных",
    ", ожидалась команда для выполнения операций над образом",
    ", ожидалось разъединение",
    ", ожидалась команда для выполнения операций над образом",
    ", ожидалась команда для выполнения операций над образом",
};

const char *const kFlashStatus[] = {
    "OK",
    "Не инициализирована",
    "Не в начальном загрузчике",
    "",
    "12В отсутствуют",
    "12В присутствуют",
    "Невозможно установить защиту",
    "Невозможно снять защиту",
    "Микросхема AM29 не найдена",
    "Таймаут окончания операции",
    "Внутренний таймаут микросхемы",
    "Проверка выявила несовпадения",
    "Блок не подходит для записи без очистки",
    "Очистка блока прошла неудачно",
    "Превышение размера микросхемы",
    "Проверка сравнением выявила несовпадения",
};

// Holds NAND error codes 0..6, already in parentheses; nandErrorText prints larger codes as a
// number instead.
const char *const kNandErrors[] = {
    "(нет ошибок)",
    "(NAND флеш не найдена)",
    "(ошибка ввода-вывода)",
    "(ошибка стирания)",
    "(неверный адрес блока)",
    "(BAD блок)",
    "(ошибка контроля чтением)",
};

template <size_t N>
std::string pick(const char *const (&names)[N], uint32_t index)
{
    // Both an index past the table and a nullptr entry give an empty string.
    return index < N && names[index] ? names[index] : "";
}

std::string withFlashStatus(std::string text, uint32_t status)
{
    // Status 0 adds nothing; status 9, for example, appends entry 9 of kFlashStatus in
    // parentheses.
    if (status != 0)
        text += " (" + flashStatusText(status) + ")";
    return text;
}

}  // namespace

std::string hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string hex2(unsigned value)
{
    char text[4];
    // Masks to the low byte so that at most two digits are written: 0x1AB gives "AB".
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string flashStatusText(uint32_t code)
{
    return code < std::size(kFlashStatus) ? kFlashStatus[code] : "???";
}

std::string nandErrorText(uint32_t code)
{
    return code < std::size(kNandErrors) ? kNandErrors[code] : "(код ошибки " + dec(code) + ")";
}

std::string resultText(const BoardPacket &r, int processorCode)
{
    // Status numbers match the STATUS_ constants of board_packet.h where those exist; codes above
    // 22 fall to the default and return an empty string.
    switch (r.status) {
    case 0:
        return "Нет ошибок";
    case 1:
        return "Слишком маленькое сообщение";
    case 2:
        return "Неверная контрольная сумма сообщения";
    case 3:
        return "Неизвестная команда в текущей фазе" + pick(kCommandNames, r.param1);
    case 4:
        return "Неизвестная ошибка";
    case 5:
        return "Плата занята работой с другим компьютером";
    case 6:
        return "Недопустимый размер образа " + dec(r.param1) + " байт";
    case 7:
        return "Недопустимый размер блока данных " + dec(r.param1) + " байт";
    case 8:
        return "Таймаут" + pick(kAwaited, r.param1);
    case 9:
        return "Недопустимое смещение данных " + dec(r.param1) + " байт";
    case 10:
        return "Недопустимый размер промежуточного загрузчика " + dec(r.param1) + " байт";
    case 11:
        return "Ошибка контрольной суммы промежуточного загрузчика 0x" + hex8(r.param1);
    case 12:
        return "Недопустимый размер загрузчика обновлений" + dec(r.param1) + " байт";
    case 13:
        return "Ошибка контрольной суммы загрузчика обновлений 0x" + hex8(r.param1);
    case 14:
        return withFlashStatus("Не удалось записать образ во флеш", r.param2);
    case 15:
        return "Получена команда с флагом ответа";
    case 16:
        return "Образ в плате и загружаемый неодинаковы";
    case 17:
        return "Получен слишком большой пакет";
    case 18:
        return "Недопустимые параметры дампа (Addr=0x" + hex8(r.param1) + ",Size=0x" + hex8(r.param2) + ")";
    case 19:
        return "Ошибка при операции с NAND флеш по адресу 0x" + hex8(r.param2) + " " +
               nandErrorText(r.param1);
    case 20:
        return "Недопустимый адрес восстановления дампа (Addr=0x" + hex8(r.param1) + ")";
    case 21:
        return "Недопустимый адрес стирания флеш (Addr=0x" + hex8(r.param1) + ")";
    case 22:
        // param1 decides which erase failed. It is first compared with the AM29 base of the
        // board's processor (0x90000000 for codes 1..3, 0 for code 0), then with NAND_BASE, and
        // anything else is reported as an unknown flash.
        if (r.param1 == am29Base(processorCode))
            return withFlashStatus("Не удалось стереть флеш AM29", r.param2);
        if (r.param1 == NAND_BASE)
            return "Не удалось стереть флеш NAND";
        return "Не удалось стереть флеш ?????";
    default:
        return "";
    }
}

}  // namespace boardrecovery
