#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_protocol/block_map.h"
#include "board_protocol/board_packet.h"
#include "tools/boardsim/board_config.h"

namespace boardsim {

// The boot monitor's protocol state: turns one request into replies. Dump streams are handed
// out in bursts by nextStreamBurst(), so the caller can interleave them with new requests.
class BootMonitor {
public:
    using Log = std::function<void(const std::string &)>;
    using Replies = std::vector<std::vector<uint8_t>>;
    BootMonitor(BoardConfig config, Log log);

    // One request datagram; the replies to send back, in order.
    Replies handle(const uint8_t *bytes, size_t size);
    bool streaming() const { return streamNext_ < streamEnd_; }
    Replies nextStreamBurst(int blocks);

private:
    using Packet = boardrecovery::BoardPacket;

    void dispatch(const Packet &p, Replies &out);
    void connect(Replies &out);
    void startUpload(const Packet &p, Replies &out);
    void dataBlock(const Packet &p, Replies &out);
    void writeImage(const Packet &p, Replies &out);
    void compareImage(Replies &out);
    void startDump(uint32_t address, uint32_t size, Replies &out);
    void writeDump(const Packet &p, Replies &out);
    bool restoreNandPart(const Packet &p);
    void erase(const Packet &p, Replies &out);

    std::vector<uint8_t> maskReply(uint32_t part);
    static std::vector<uint8_t> reply(uint8_t command, uint8_t status, uint32_t p1 = 0, uint32_t p2 = 0,
                                      const uint8_t *payload = nullptr, size_t size = 0);
    const uint8_t *flashAt(uint32_t address) const;
    static int phaseOf(uint8_t command);
    void corruptWritten(std::vector<uint8_t> &memory, size_t from, size_t count);
    void saveAm29() const;
    void saveNand() const;
    uint32_t am29Base() const;

    BoardConfig config_;
    Log log_;
    std::vector<uint8_t> am29_;
    std::vector<uint8_t> nand_;
    std::vector<uint8_t> masks_;  // 1024 bytes per NAND part
    std::vector<uint8_t> image_;  // the image last written with CMD_WRITE_IMAGE
    std::vector<uint8_t> upload_;
    boardrecovery::BlockMap received_;  // blocks of the upload that have arrived
    bool checkSent_ = false;
    std::vector<uint8_t> pendingMask_;
    uint32_t streamNext_ = 0, streamEnd_ = 0;
    uint32_t streamMaskPart_ = UINT32_MAX;
};

}  // namespace boardsim
