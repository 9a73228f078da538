#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_protocol/block_map.h"
#include "board_protocol/board_packet.h"
#include "boardrecovery/dump_receiver.h"
#include "boardrecovery/dump_writer.h"
#include "boardrecovery/flash_host.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {

enum FlashPhase : uint8_t {
    PHASE_IDLE = 0,
    PHASE_CONNECT = 1,
    PHASE_UPLOAD_START = 2,
    PHASE_UPLOAD = 3,
    PHASE_OPERATION = 4,
    PHASE_DISCONNECT = 5,
    PHASE_DUMP = 6,
};

// Waits and limits of the operations.
inline constexpr uint32_t kReplyWaitMs = 1000;
inline constexpr uint32_t kUploadWaitMs = 4000;
inline constexpr uint32_t kWaitSliceMs = 5000;  // "Ждем..." once per slice
inline constexpr uint8_t kPhaseAttempts = 2;    // retries; the third timeout fails the phase
inline constexpr uint32_t kMaxTransfer = 0x800000;
inline constexpr uint32_t kMinImageSize = 8;
inline constexpr uint32_t kMinNandRestoreSize = 0x2000000;
inline constexpr int kMaskSends = 3;
inline constexpr uint32_t kProgressLineBlocks = 512;
inline constexpr uint32_t kBlocksPerPause = 8;  // processor codes 2 and 3; the others pause per block
inline constexpr int kNandPartsForFullDump = 4;
inline constexpr int kMaxNandParts = 256;  // part numbers are 8 bits wide

// What the engine knows of its board before the operation starts.
struct FlashBoard {
    int processorType = 0;          // what the board reported in an earlier operation (it outlives them)
    std::string dumpNameSuffix;     // behind the time in dump names: "_<address>" with several boards
    int dumpsSharingDirectory = 1;  // boards dumping into the same directory at once
    // The operator has agreed to restore a dump known to be incomplete (a marker, an
    // incomplete name, a missing or short ".bad"); without it such a restore is refused.
    bool restoreIncomplete = false;
};

// One operation against one board, driven by start, replies, deadline expiry and abort,
// all on the job thread. Everything the operator learns goes through host.log().
class FlashEngine : private DumpReceiver::Engine {
public:
    explicit FlashEngine(FlashHost &host, FlashBoard board = {})
        : host_(host), processorType_(board.processorType), restoreIncomplete_(board.restoreIncomplete),
          dump_(host, *this, std::move(board.dumpNameSuffix), std::max(1, board.dumpsSharingDirectory))
    {
    }
    // The dump receiver keeps a reference to it.
    FlashEngine(const FlashEngine &) = delete;
    FlashEngine &operator=(const FlashEngine &) = delete;

    bool start(const std::string &path, FlashMode mode);
    // After a write or restore from path succeeded: reads back what it wrote, in a new operation
    // of its own. A write is compared by the board (which tells only same or different), a
    // restore by reading the flash back and comparing it here, block by block. False when the
    // written mode cannot be read back or the file cannot be loaded (the operation has ended).
    bool startVerify(const std::string &path, FlashMode writtenMode);
    // An accepted reply (already validated).
    void onReply(const uint8_t *datagram, size_t size);
    void onDeadline();
    void abort();

    FlashPhase phase() const { return phase_; }
    int processorType() const { return processorType_; }
    int nandPart() const;
    // The name a whole dump is saved under; its parts go to dumpWriter().workingPath() until then.
    const std::string &dumpFileName() const { return dump_.fileName(); }
    const DumpWriter &dumpWriter() const { return dump_.writer(); }
    // The board answered the compare with "different" in this operation.
    bool imagesDiffer() const { return imagesDiffer_; }
    // What the last compare or read-back found; Unknown when it never got that far.
    using Verdict = CompareVerdict;
    Verdict verdict() const { return verdict_; }
    bool verifying() const { return verifying_; }
    // Read-back: the file offset of the first 1 KiB block that differs; -1 when not known (a
    // write's compare, or none differs).
    long long firstDifference() const { return dump_.firstDifference(); }
    // The timeout line that failed this operation; empty when the board never went silent.
    const std::string &timeoutText() const { return timeoutText_; }
    // The board confirmed what the mode asks: written, compared, started, restored, erased,
    // restarted, dumped, or (test) answered.
    bool goalReached() const { return goalReached_; }
    // The first error that leaves the result wrong or incomplete; errors the operation goes on
    // from (stray replies, ignored acknowledgements) are not among them.
    const std::string &failureText() const { return failureText_; }

private:
    // What the dump receiver asks of the engine.
    void send(uint8_t command, uint32_t param1, uint32_t param2) override
    {
        sendRequest(command, param1, param2);
    }
    void wait(uint32_t ms) override;
    void waitSlice(uint32_t ms) override;
    void nextPart() override { timeoutCount_ = 0; }
    void disconnect() override { disconnectStep(); }
    void fail(const std::string &text) override;
    void progress() override { reportProgress(FlashProgress::Dump); }
    void reached(CompareVerdict verdict) override;

    void sendRequest(uint8_t command, uint32_t param1 = 0, uint32_t param2 = 0,
                     const uint8_t *payload = nullptr, size_t payloadSize = 0);
    void end();
    void disconnectStep();
    bool begin(const std::string &path, FlashMode mode);
    bool loadFile(const std::string &path);

    void onConnectReply(const BoardPacket &reply);
    bool gatesPass(const BoardPacket &reply);
    void onUploadStartReply(const BoardPacket &reply);
    void onUploadReply(const BoardPacket &reply);
    void onOperationReply(const BoardPacket &reply);
    void onWriteDumpDone();
    void onImageCheck(const BoardPacket &reply);
    void sendPendingBlocks();
    void commandStep();
    void sendNandMask();
    void timeoutFailure();
    void logTimeout(const std::string &text);
    const FlashOperation &operation() const { return operationOf(mode_); }
    void unexpected(const BoardPacket &reply);
    void reportProgress(FlashProgress::Kind kind, uint32_t sentThisPass = 0);

    FlashHost &host_;
    FlashMode mode_ = MODE_COMPARE;
    FlashPhase phase_ = PHASE_IDLE;
    uint8_t timeoutCount_ = 0;
    int nandPart_ = 0;
    int nandParts_ = 1;  // whole parts of a NAND restore file
    std::vector<uint8_t> buffer_;
    uint32_t size_ = 0;
    BlockMap blockMap_;
    uint32_t processorMask_ = 0;
    int processorType_ = 0;  // outlives the operation
    uint32_t remainingWait_ = 0;
    std::string path_;
    bool imagesDiffer_ = false;
    bool goalReached_ = false;
    bool verifying_ = false;
    Verdict verdict_ = Verdict::Unknown;
    std::string timeoutText_;
    std::string failureText_;
    bool restoreIncomplete_ = false;
    DumpReceiver dump_;
};

}  // namespace boardrecovery
