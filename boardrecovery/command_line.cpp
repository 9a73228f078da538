/*
 * Parses the program's positional parameters and lists of board addresses. Board names map to
 * model indexes. The first .bin becomes the image and a later one the dump directory. Addresses go
 * through one of two readers: parseIpv4Parameter, lenient, for parameters, and boardAddressOf,
 * strict, for lists.
 */
#include "boardrecovery/command_line.h"

#include <algorithm>
#include <cctype>

namespace boardrecovery {
namespace {

const char *const kBoardTitles[kBoardCount] = {"Тирса-15Т", "Тирса-16Т"};
const char *const kBoardAddresses[kBoardCount] = {"192.168.0.150", "192.168.0.160"};

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The dot must come after the last slash, so 'DIR.BIN/X' is not an image but 'DIR/A.BIN' is.
bool hasBinExtension(const std::string &upperText)
{
    auto slash = upperText.find_last_of('/');
    auto dot = upperText.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           upperText.substr(dot) == ".BIN";
}

std::string directoryOf(const std::string &path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

const char *boardTitle(int board)
{
    return board >= 0 && board < kBoardCount ? kBoardTitles[board] : "";
}
const char *boardDefaultAddress(int board)
{
    return board >= 0 && board < kBoardCount ? kBoardAddresses[board] : "";
}

std::string parseIpv4Parameter(const std::string &text)
{
    // Only digits and dots pass this check, so signs, blanks and hex digits are refused before any
    // part is read.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return {};
    unsigned parts[4];
    int count = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        size_t end = dot == std::string::npos ? text.size() : dot;
        // An empty part (a leading, trailing or doubled dot) or a fifth part gives empty; for
        // example, '1..2.3' fails.
        if (end == start || count == 4)
            return {};
        unsigned value = 0;
        for (size_t i = start; i < end; ++i)
            value = (value * 10 + unsigned(text[i] - '0')) & 0xFFFFFFu;
        parts[count++] = value & 0xFF;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (count != 4 || (parts[0] | parts[1] | parts[2] | parts[3]) == 0)
        return {};
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

std::string boardAddressOf(const std::string &text)
{
    constexpr size_t kMaxPartDigits = 3;
    constexpr unsigned kMaxPart = 255;
    if (std::count(text.begin(), text.end(), '.') != 3)
        return {};
    std::string address;
    unsigned all = 0, none = kMaxPart;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = part < 3 ? text.find('.', start) : text.size();
        size_t digits = end - start;
        // A non-digit found before end lies inside this part. Parts longer than three digits are
        // refused before stoul sees them.
        if (digits == 0 || digits > kMaxPartDigits || text.find_first_not_of("0123456789", start) < end)
            return {};
        unsigned value = unsigned(std::stoul(text.substr(start, digits)));
        if (value > kMaxPart)
            return {};
        all |= value;
        none &= value;
        address += (part ? "." : "") + std::to_string(value);
        start = end + 1;
    }
    if (all == 0 || none == kMaxPart)
        return {};
    return address;
}

BoardList parseBoardList(const std::string &text)
{
    BoardList list;
    size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        if (c == '#') {
            // When no newline follows, find returns npos, which ends the loop.
            at = text.find('\n', at);
            continue;
        }
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            ++at;
            continue;
        }
        size_t end = text.find_first_of(", \t\r\n#", at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        std::string address = boardAddressOf(word);
        if (address.empty())
            return {{}, BoardList::NotAnAddress, word};
        if (std::find(list.addresses.begin(), list.addresses.end(), address) != list.addresses.end())
            return {{}, BoardList::NamedTwice, address};
        list.addresses.push_back(address);
    }
    if (list.addresses.empty())
        return {{}, BoardList::Empty, {}};
    if (list.addresses.size() > size_t(kMaxBoards))
        return {{}, BoardList::TooMany, {}};
    return list;
}

CommandLine parseCommandLine(const std::vector<std::string> &params,
                             const std::function<bool(const std::string &)> &fileExists)
{
    CommandLine result;
    for (const std::string &param : params) {
        std::string up = upper(param);
        // Names are compared upper-cased, so 'tirsa15t' selects board 0.
        if (up == "TIRSA15T" || up == "7150") {
            result.board = 0;
        } else if (up == "TIRSA16T" || up == "6150") {
            result.board = 1;
        } else if (hasBinExtension(up)) {
            if (result.imagePath.empty()) {
                // When the first .bin is missing, imagePath stays empty, so the next .bin is again
                // checked as an image and not taken as the dump directory.
                if (fileExists(param))
                    result.imagePath = param;
                else
                    result.errors.push_back("Файл образа '" + param + "' не найден!");
            } else {
                result.dumpDir = directoryOf(param);
            }
        } else if (std::string address = parseIpv4Parameter(param); !address.empty()) {
            result.address = address;
            result.addresses.push_back(address);
        } else {
            result.unread.push_back(param);
        }
    }
    return result;
}

}  // namespace boardrecovery
