#pragma once
// What the emulated board is like: its identity, its flash and the faults of its own.
#include <cstdint>
#include <set>
#include <string>

namespace boardsim {

// When a NAND part's bad-block mask (0x89) goes out: before its first data block, after its
// last one, or never. A real board fixes no order.
enum class MaskOrder { Before, After, None };

struct BoardConfig {
    uint32_t version = 0x11089070;
    int processor = 1;  // 0..15 as reported in bits 28..31 of the connect reply
    uint32_t board = 0;
    int nandParts = 4;
    std::set<int> silentPhases;  // engine phases (1..6) whose requests go unanswered
    bool busy = false;           // answer connect requests with "busy" (status 5)
    bool imageCheck = true;      // report the image check (0xC1) once an upload is complete
    std::string am29File;        // flash contents kept in files when given
    std::string nandFile;        // NAND parts; its masks in the ".bad" file beside it
    std::string imageFile;       // where a written image is kept
    MaskOrder maskOrder = MaskOrder::Before;
    std::set<uint32_t> maskSkip;    // NAND parts whose mask is never sent
    long corruptWrittenBlock = -1;  // this 1 KiB block is spoilt after every write that covers it
};

}  // namespace boardsim
