// Build tool: turns the files of a locale bundle folder into the C++ source of its tables.
//
//   lanlocator_bundle_compiler OUTPUT.cpp LANGID[,LANGID...] FILE...
//
// strings.txt          string table: lines `<id> "<text>"` (escapes \" \\ \n \t), '#' comments
// dialog_<id>.ui       dialog template        menu_<id>.json    menu
// accel_<id>.json      accelerator table      icon_<id>.png     icon
// bitmap_<id>.png      bitmap
// A later file with the same type and id replaces an earlier one (language images over the
// shared ones); two strings with one id are an error. Errors name file and line and fail the build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lanlocator/resources/bundle_abi.h"

namespace {

using resources::ResourceType;
using Key = std::pair<uint32_t, uint32_t>;  // type, id
constexpr uint32_t kMaxId = 65535;

struct Kind {
    const char *prefix;
    const char *extension;
    ResourceType type;
};
constexpr Kind kKinds[] = {
    {"dialog_", ".ui", ResourceType::Dialog},       {"menu_", ".json", ResourceType::Menu},
    {"accel_", ".json", ResourceType::Accelerator}, {"icon_", ".png", ResourceType::Icon},
    {"bitmap_", ".png", ResourceType::Bitmap},
};

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": error: " + what);
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path.string(), "cannot read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t parseId(const std::string &text, const std::string &where)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        fail(where, "bad id '" + text + "'");
    const unsigned long id = std::stoul(text);
    if (id == 0 || id > kMaxId)
        fail(where, "id out of range: " + text);
    return static_cast<uint32_t>(id);
}

bool validUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= s.size() + (extra == 0))
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

std::string unescape(const std::string &body, const std::string &where)
{
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"')
            fail(where, "unescaped quote inside the text");
        if (body[i] != '\\') {
            text += body[i];
            continue;
        }
        if (++i == body.size())
            fail(where, "text ends in a backslash");
        switch (body[i]) {
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case '\\':
            text += '\\';
            break;
        case '"':
            text += '"';
            break;
        default:
            fail(where, std::string("unknown escape \\") + body[i]);
        }
    }
    return text;
}

void readStrings(const std::filesystem::path &path, std::map<Key, std::string> &resources)
{
    std::istringstream in(readFile(path));
    std::string line;
    std::map<uint32_t, int> seen;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path.string() + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const size_t idEnd = line.find_first_of(" \t", start);
        if (idEnd == std::string::npos)
            fail(where, "expected <id> \"<text>\"");
        const uint32_t id = parseId(line.substr(start, idEnd - start), where);
        const size_t open = line.find_first_not_of(" \t", idEnd);
        const size_t close = line.find_last_not_of(" \t");
        if (open == std::string::npos || line[open] != '"' || close == open || line[close] != '"')
            fail(where, "the text must stand in double quotes");
        const std::string text = unescape(line.substr(open + 1, close - open - 1), where);
        if (!validUtf8(text))
            fail(where, "text is not UTF-8");
        if (auto [it, fresh] = seen.emplace(id, number); !fresh)
            fail(where,
                 "string " + std::to_string(id) + " already defined on line " + std::to_string(it->second));
        resources[{static_cast<uint32_t>(ResourceType::String), id}] = text;
    }
}

void readResourceFile(const std::filesystem::path &path, std::map<Key, std::string> &resources)
{
    const std::string name = path.filename().string();
    if (name == "strings.txt")
        return readStrings(path, resources);
    for (const Kind &kind : kKinds) {
        const std::string prefix = kind.prefix, extension = kind.extension;
        if (name.size() > prefix.size() + extension.size() && name.starts_with(prefix) &&
            name.ends_with(extension)) {
            const uint32_t id = parseId(
                name.substr(prefix.size(), name.size() - prefix.size() - extension.size()), path.string());
            resources[{static_cast<uint32_t>(kind.type), id}] = readFile(path);
            return;
        }
    }
    fail(path.string(), "not a bundle file name (strings.txt, dialog_<id>.ui, menu_<id>.json, "
                        "accel_<id>.json, icon_<id>.png, bitmap_<id>.png)");
}

std::vector<uint16_t> parseLanguages(const std::string &list)
{
    std::vector<uint16_t> languages;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || value == 0 || value > 0xFFFF)
            fail("languages", "bad LANGID '" + item + "'");
        languages.push_back(static_cast<uint16_t>(value));
    }
    if (languages.empty())
        fail("languages", "a bundle serves at least one language");
    return languages;
}

void writeSource(const std::string &output, const std::vector<uint16_t> &languages,
                 const std::map<Key, std::string> &resources)
{
    std::ostringstream out;
    out << "// Generated by lanlocator_bundle_compiler; do not edit.\n"
           "#include \"lanlocator/resources/bundle_data.h\"\n\n"
           "namespace bundle_data {\n\nconst unsigned char kBlob[] = {";
    std::ostringstream entries;
    uint64_t offset = 0;
    size_t column = 0;
    for (const auto &[key, bytes] : resources) {
        entries << "    {" << key.first << ", " << key.second << ", " << offset << ", " << bytes.size()
                << "},\n";
        for (size_t i = 0; i <= bytes.size(); ++i) {
            const unsigned value = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
            out << (column++ % 24 == 0 ? "\n    " : " ") << value << ',';
        }
        offset += bytes.size() + 1;
        if (offset > UINT32_MAX)
            fail(output, "bundle larger than 4 GiB");
    }
    out << "\n};\n\nconst Entry kEntries[] = {\n"
        << entries.str() << "};\n"
        << "const uint32_t kEntryCount = " << resources.size() << ";\n\nconst uint16_t kLanguages[] = {";
    for (uint16_t language : languages)
        out << ' ' << language << ',';
    out << " };\nconst uint32_t kLanguageCount = " << languages.size()
        << ";\n\n}  // namespace bundle_data\n";
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush())
        fail(output, "cannot write");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " OUTPUT.cpp LANGID[,LANGID...] FILE...\n";
        return 2;
    }
    try {
        const std::vector<uint16_t> languages = parseLanguages(argv[2]);
        std::map<Key, std::string> resources;
        std::string version;
        for (uint16_t language : languages) {
            version += static_cast<char>(language & 0xFF);
            version += static_cast<char>(language >> 8);
        }
        resources[{static_cast<uint32_t>(ResourceType::Version), resources::kVersionResourceId}] = version;
        for (int i = 3; i < argc; ++i)
            readResourceFile(argv[i], resources);
        writeSource(argv[1], languages, resources);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
