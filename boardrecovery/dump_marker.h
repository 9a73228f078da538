#pragma once
#include <optional>
#include <set>
#include <string>

namespace boardrecovery {

// The note beside an incomplete dump ("<dump>_incomplete.missing"): how far the dump got and
// which parts and masks reached the disk. A text file, so that the operator can read it too:
//
//   # <a line for the operator>
//   flash: NAND
//   finished: no
//   parts-read: 3
//   parts-stored: 0 2
//   masks-stored: 0 1 2
//
// "finished" is yes once the board said the flash was read to its end (AM29: its one part was
// read). It is rewritten as the dump goes on, so a dump killed at any moment keeps a true one.
struct DumpMarker {
    bool known = true;  // false: a marker with nothing readable in it (a rewrite was cut)
    bool nand = false;
    bool finished = false;
    int partsRead = 0;
    std::set<int> partsStored;
    std::set<int> masksStored;

    // Parts, and NAND masks, that a whole dump would have and this one lacks; while the dump
    // is not finished, the parts a NAND flash has at least (4) count as expected.
    std::set<int> missingParts() const;
    std::set<int> missingMasks() const;
    // For the operator: "нет частей 1, 3 и следующих; нет масок BAD-блоков частей 1".
    std::string describe() const;
};

std::string formatDumpMarker(const DumpMarker &marker);
// The marker of the file at markerPath; nothing when there is none. A marker that cannot be
// read or understood still says the dump is incomplete, with nothing known stored.
std::optional<DumpMarker> readDumpMarker(const std::string &markerPath);

}  // namespace boardrecovery
