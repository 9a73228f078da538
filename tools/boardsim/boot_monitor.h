#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace boardsim {

// When a NAND part's bad-block mask (0x89) goes out: before its first data block, after its
// last one, or never. A real board fixes no order.
enum class MaskOrder { Before, After, None };

// What the emulated board is like.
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

// The boot monitor's protocol state: turns one request into replies. Dump streams are handed
// out in bursts by nextStreamBurst(), so the caller can interleave them with new requests.
class BootMonitor {
public:
    using Log = std::function<void(const std::string &)>;
    BootMonitor(BoardConfig config, Log log);

    // One request datagram; the replies to send back, in order.
    std::vector<std::vector<uint8_t>> handle(const uint8_t *bytes, size_t size);
    bool streaming() const { return streamNext_ < streamEnd_; }
    std::vector<std::vector<uint8_t>> nextStreamBurst(int blocks);

private:
    std::vector<uint8_t> maskReply(uint32_t part);
    std::vector<uint8_t> reply(uint8_t command, uint8_t status, uint32_t p1 = 0, uint32_t p2 = 0,
                               const uint8_t *payload = nullptr, size_t size = 0);
    void startDump(uint32_t address, uint32_t size, std::vector<std::vector<uint8_t>> &out);
    const uint8_t *flashAt(uint32_t address) const;
    int phaseOf(uint8_t command) const;
    void corruptWritten(std::vector<uint8_t> &memory, size_t from, size_t count);
    void saveAm29() const;
    void saveNand() const;
    static uint32_t am29Base(int processor);

    BoardConfig config_;
    Log log_;
    std::vector<uint8_t> am29_;
    std::vector<uint8_t> nand_;
    std::vector<uint8_t> masks_;  // 1024 bytes per NAND part
    std::vector<uint8_t> image_;  // the image last written with CMD_WRITE_IMAGE
    std::vector<uint8_t> upload_;
    std::vector<bool> received_;
    uint32_t receivedCount_ = 0;
    bool checkSent_ = false;
    std::vector<uint8_t> pendingMask_;
    uint32_t streamNext_ = 0, streamEnd_ = 0;
    uint32_t streamMaskPart_ = UINT32_MAX;
};

}  // namespace boardsim
