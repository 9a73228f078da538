#pragma once
#include "board_protocol/board_packet.h"

namespace boardrecovery {

class FlashEngine;

// The dump modes' part of the engine: requests a flash part by part, collects the 1 KiB blocks
// in any order, writes each completed part to the dump file and the NAND masks beside it. It
// works on the engine's own state (buffer, BlockMap, part, counters) and is made per input.
// When the engine verifies a restore, the parts are compared with the restored file instead.
class DumpReceiver {
public:
    explicit DumpReceiver(FlashEngine &engine) : e_(engine) {}

    void begin();
    void onDumpData(const BoardPacket &reply);
    void onDumpMask(const BoardPacket &reply);
    void retry();

private:
    uint32_t partStart() const;
    void requestPart();
    void storePart();
    void comparePart();

    FlashEngine &e_;
};

}  // namespace boardrecovery
