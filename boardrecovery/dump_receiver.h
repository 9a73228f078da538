#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board_protocol/block_map.h"
#include "board_protocol/board_packet.h"
#include "boardrecovery/dump_writer.h"
#include "boardrecovery/flash_host.h"

namespace boardrecovery {

// What a compare or read-back found; Unknown when it never got that far.
enum class CompareVerdict : uint8_t { Unknown, Same, Differs };

// The dump modes' part of an operation: requests a flash part by part, collects the 1 KiB
// blocks in any order, writes each completed part to the dump file and the NAND masks beside
// it. When the engine verifies a restore, the parts are compared with the restored file instead.
class DumpReceiver {
public:
    // What the receiver asks of the engine that holds the conversation with the board.
    class Engine {
    public:
        virtual void send(uint8_t command, uint32_t param1, uint32_t param2) = 0;
        virtual void wait(uint32_t ms) = 0;       // a reply's wait, its deadline armed in slices
        virtual void waitSlice(uint32_t ms) = 0;  // the deadline alone
        virtual void nextPart() = 0;              // a new part has its own retries
        virtual void disconnect() = 0;
        virtual void fail(const std::string &text) = 0;
        virtual void progress() = 0;
        // The dump is saved whole (Unknown), or the read-back found the flash the same or not.
        virtual void reached(CompareVerdict verdict) = 0;

    protected:
        ~Engine() = default;
    };

    DumpReceiver(FlashHost &host, Engine &engine, std::string nameSuffix, int dumpsSharingDirectory);

    // Forgets the last operation's dump.
    void reset();
    // Before the board is asked for anything: a dump needs room in its directory (path), a
    // read-back the file it compares with (path); false, with the failure told, when neither is so.
    bool prepare(const std::string &path, bool nand, bool verifying);
    // Connected: the first part is asked for; processorType decides the AM29 base.
    void begin(int processorType);
    void onDumpData(const BoardPacket &reply);
    void onDumpMask(const BoardPacket &reply);
    void retry();
    // The board's "bad dump parameters" after the parts of a full NAND dump: the flash is read to
    // its end (and the dump is finished when that came while the parts streamed). False otherwise.
    bool flashReadToEnd(bool streaming);
    // The operation ends: a whole dump gets its final name, an incomplete one keeps its marker.
    void end();

    int part() const { return part_; }
    // Parts of the operation: of the read-back file; a NAND dump's 4, or more as read.
    int parts() const;
    const BlockMap &blocks() const { return blocks_; }
    const std::string &fileName() const { return fileName_; }
    const DumpWriter &writer() const { return writer_; }
    long long firstDifference() const { return firstDifference_; }

private:
    bool prepareDump(const std::string &dir);
    bool prepareReadBack(const std::string &path);
    bool allocate(uint32_t size);
    uint32_t partStart() const;
    void requestPart();
    void storePart();
    void comparePart();
    void startNextPart();

    FlashHost &host_;
    Engine &engine_;
    DumpWriter writer_;
    const std::string nameSuffix_;     // behind the time in dump names
    const int dumpsSharingDirectory_;  // boards dumping into the same directory at once

    bool nand_ = false;
    bool verifying_ = false;
    int processorType_ = 0;
    std::string path_;      // the dump directory, or the file a read-back compares with
    std::string fileName_;  // the name a whole dump is saved under
    std::vector<uint8_t> buffer_;
    uint32_t size_ = 0;  // bytes of one part
    BlockMap blocks_;
    int part_ = 0;
    int parts_ = 1;
    uint32_t received_ = 0;       // blocks since the part was last asked for
    uint64_t readBackBytes_ = 0;  // bytes of the file a read-back compares (from offset 0)
    long long firstDifference_ = -1;
    bool finished_ = false;  // the board said the flash was read to its end
};

}  // namespace boardrecovery
