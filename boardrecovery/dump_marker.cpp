/*
 * Writes, reads and interprets the text marker kept beside an incomplete dump. formatDumpMarker
 * writes "key: value" lines that readDumpMarker parses back. Parsing keeps only part numbers in
 * [0, kMaxNandParts), and a file it cannot open or understand still comes back as an unknown
 * marker. missingParts and missingMasks both use missingOf to find the parts a whole dump would
 * hold but this one has not stored. describe turns that into the operator line that
 * formatDumpMarker places first.
 */
#include "boardrecovery/dump_marker.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boardrecovery/flash_engine.h"

namespace boardrecovery {
namespace {

// Numbers are separated by spaces, the form parseNumbers reads back.
std::string numbers(const std::set<int> &values)
{
    std::string text;
    for (int value : values)
        text += (text.empty() ? "" : " ") + std::to_string(value);
    return text;
}

std::set<int> parseNumbers(const std::string &text)
{
    std::set<int> values;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        int value = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be a number in range: "3x", "-1" and numbers of kMaxNandParts or
        // more are dropped, and duplicates collapse in the set.
        if (ec == std::errc() && end == word.data() + word.size() && value >= 0 && value < kMaxNandParts)
            values.insert(value);
    }
    return values;
}

std::string list(const std::set<int> &values, bool andLater)
{
    std::string text;
    for (int value : values)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    // andLater adds the words for "and the following ones", for a NAND dump that never reached the
    // end of its flash.
    return andLater ? text + " и следующих" : text;
}

std::set<int> missingOf(const DumpMarker &marker, const std::set<int> &stored)
{
    // AM29 expects its one part; NAND expects the parts read, and at least kNandPartsForFullDump
    // while unfinished. With partsRead 3, stored {0, 2} and that minimum 4, the missing parts are
    // {1, 3}.
    int expected = marker.nand ? marker.partsRead : 1;
    if (marker.nand && !marker.finished)
        expected = std::max(expected, kNandPartsForFullDump);
    std::set<int> missing;
    for (int part = 0; part < expected; ++part)
        if (!stored.count(part))
            missing.insert(part);
    return missing;
}

}  // namespace

std::set<int> DumpMarker::missingParts() const
{
    return missingOf(*this, partsStored);
}

std::set<int> DumpMarker::missingMasks() const
{
    // An AM29 dump has no masks, so none can be missing.
    return nand ? missingOf(*this, masksStored) : std::set<int>{};
}

std::string DumpMarker::describe() const
{
    // A marker with no readable flash line yields only the general "not saved to the end" line.
    if (!known)
        return "дамп не был сохранён до конца";
    // Parts past the ones read are unknown while a NAND dump has not reached the flash's end.
    bool later = nand && !finished;
    std::string text;
    if (std::set<int> parts = missingParts(); !parts.empty() || later)
        text = parts.empty() ? "нет частей после " + std::to_string(std::max(0, partsRead - 1))
                             : "нет частей " + list(parts, later);
    if (std::set<int> masks = missingMasks(); !masks.empty())
        text += (text.empty() ? "" : "; ") + std::string("нет масок BAD-блоков частей ") + list(masks, later);
    // A marker that lacks nothing still stands for an incomplete dump, so the general line is
    // used.
    return text.empty() ? std::string("дамп не был сохранён до конца") : text;
}

std::string formatDumpMarker(const DumpMarker &m)
{
    // The operator line starts with '#', which readDumpMarker skips.
    std::string text = "# Дамп неполон: " + m.describe() + "\n";
    text += std::string("flash: ") + (m.nand ? "NAND" : "AM29") + "\n";
    text += std::string("finished: ") + (m.finished ? "yes" : "no") + "\n";
    text += "parts-read: " + std::to_string(m.partsRead) + "\n";
    text += "parts-stored: " + numbers(m.partsStored) + "\n";
    if (m.nand)
        text += "masks-stored: " + numbers(m.masksStored) + "\n";
    return text;
}

std::optional<DumpMarker> readDumpMarker(const std::string &markerPath)
{
    std::ifstream in(markerPath);
    // A file that cannot be opened counts as absent only when it provably does not exist;
    // otherwise it is an unknown marker.
    if (!in.is_open()) {
        std::error_code ec;
        if (!std::filesystem::exists(markerPath, ec) && !ec)
            return std::nullopt;
        DumpMarker unknown;
        unknown.known = false;
        return unknown;
    }
    DumpMarker marker;
    // known is set only on reading a flash line, so a file cut before that line reads as unknown.
    marker.known = false;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        // Empty lines, comments and lines without a colon are ignored, so unknown or damaged lines
        // do no harm.
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Only leading spaces are removed: "flash: NAND" gives "NAND".
        value.erase(0, value.find_first_not_of(' '));
        if (key == "flash") {
            // Any flash value other than exactly "NAND" reads as AM29.
            marker.nand = value == "NAND";
            marker.known = true;
        } else if (key == "finished")
            marker.finished = value == "yes";
        else if (key == "parts-read")
            marker.partsRead = std::min(kMaxNandParts, std::max(0, std::atoi(value.c_str())));
        else if (key == "parts-stored")
            marker.partsStored = parseNumbers(value);
        else if (key == "masks-stored")
            marker.masksStored = parseNumbers(value);
    }
    return marker;
}

}  // namespace boardrecovery
