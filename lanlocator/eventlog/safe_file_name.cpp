#include "lanlocator/eventlog/safe_file_name.h"

namespace eventlog {

namespace {

// Characters that separate paths or that common file systems (including shares that Windows
// machines read) refuse in a name.
constexpr std::string_view kRefused = "/\\:*?\"<>|";

}  // namespace

std::string safeFileName(std::string_view name)
{
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        safe += control || kRefused.find(c) != std::string_view::npos ? '_' : c;
    }
    // No hidden files, no "." or "..", no name that starts with a blank.
    for (char &c : safe) {
        if (c != '.' && c != ' ')
            break;
        c = '_';
    }
    if (safe.empty())
        safe.push_back('_');
    return safe;
}

}  // namespace eventlog
