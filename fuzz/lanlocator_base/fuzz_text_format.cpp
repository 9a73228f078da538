// Locale bundle texts are printf formats the program does not control: any text with any
// arguments must format without reading past them, and the event log must store the result
// as one bounded line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/resources/text_format.h"

namespace {

// A single integer conversion with short fields, which the C library can format too.
bool plainIntegerConversion(std::string_view format)
{
    size_t i = 1;
    auto digits = [&] {
        const size_t start = i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        return i - start <= 2;
    };
    if (format.empty() || format[0] != '%')
        return false;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
        ++i;
    if (!digits())
        return false;
    if (i < format.size() && format[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    return i + 1 == format.size() && std::string_view("diuxXo").find(format[i]) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: the kinds of three arguments, two bits each (signed, unsigned, text).
    const uint8_t kinds = data[0];
    const std::string_view format(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string text(format.substr(0, 8));
    auto arg = [&](int i) -> resources::FormatArg {
        switch ((kinds >> (2 * i)) & 3) {
        case 0:
            return int32_t(-123456 * (i + 1));
        case 1:
            return uint32_t(0xFFFFFFF0u + i);
        default:
            return std::string_view(text);
        }
    };
    const std::string out = resources::formatText(format, {arg(0), arg(1), arg(2)});
    // Widths and precisions are capped, so the result stays near the input's size.
    if (out.size() > 3 * (format.size() + 1) * 10000)
        __builtin_trap();

    // Where printf can do the same, the result is printf's.
    if (plainIntegerConversion(format)) {
        const int32_t value = static_cast<int32_t>(0x9E3779B9u * kinds);
        const std::string directive(format);
        char expected[128];  // fields of two digits at most
        const char conversion = format.back();
        if (conversion == 'd' || conversion == 'i')
            std::snprintf(expected, sizeof expected, directive.c_str(), value);
        else
            std::snprintf(expected, sizeof expected, directive.c_str(), static_cast<uint32_t>(value));
        if (resources::formatText(format, {value}) != expected)
            __builtin_trap();
    }

    static eventlog::CEventLog log;
    log.addText(out);
    if (log.entry(log.count() - 1).size() > eventlog::CEventLog::kMaxLineLength)
        __builtin_trap();
    return 0;
}
