// Template, bound, replacement and number in (separated by NUL bytes; the first byte picks
// the caller-ID set and which strings are null): matching must stay inside the output
// buffer and report a consistent length.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qscrt/qscrt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t flags = data[0];
    std::vector<std::string> parts(4);
    size_t part = 0;
    for (size_t i = 1; i < size && part < parts.size(); ++i) {
        if (data[i] == 0)
            ++part;
        else
            parts[part] += char(data[i]);
    }
    const char *tmpl = (flags & 1) ? nullptr : parts[0].c_str();
    const char *bound = (flags & 2) ? nullptr : parts[1].c_str();
    const char *replacement = (flags & 4) ? nullptr : parts[2].c_str();
    const char *number = parts[3].c_str();

    size_t room = parts[0].size() + parts[2].size() + parts[3].size() + 1;
    std::vector<char> output(room);  // exactly the documented size: ASan sees any overrun
    int position = 0;
    int result = (flags & 8) ? parseCallerID(tmpl, bound, replacement, number, output.data(), &position)
                             : parseNumber(tmpl, bound, replacement, number, output.data(), &position);
    size_t length = strnlen(output.data(), room);
    if (length == room)
        abort();  // not terminated
    if (result > 0 && (int(length) != (length ? result : 0) || position != int(length) - 1))
        abort();
    return 0;
}
