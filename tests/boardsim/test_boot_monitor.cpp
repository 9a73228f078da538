/*
 * Each test here encodes request datagrams, hands them to a BootMonitor and decodes whatever it
 * answers, mostly comparing only command, status and first parameter through summary(). A
 * BoardConfig set before the monitor is built chooses the board's identity and the faults it
 * shows: busy, silent requests, corrupted writes, where a NAND part's mask goes in a dump. The
 * Monitor wrapper gathers the monitor's log lines so tests can count them. Dumps are not answered
 * by send(): the test pulls bursts with nextStreamBurst() for as long as streaming() is true.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_protocol/board_packet.h"
#include "tools/boardsim/boot_monitor.h"

namespace boardsim {
namespace {

namespace br = boardrecovery;
using Datagram = std::vector<uint8_t>;

// The second header field is always 0 and both parameters default to 0; an empty payload is passed
// as its data() with size 0.
Datagram request(uint8_t command, uint32_t p1 = 0, uint32_t p2 = 0, const Datagram &payload = {})
{
    return br::encodePacket(command, 0, p1, p2, payload.data(), payload.size());
}

// A monitor whose log lines are kept for the test.
struct Monitor {
    // The callback appends to log, which is declared before monitor; members are built in
    // declaration order, so log already exists by the time monitor can call the callback.
    explicit Monitor(BoardConfig config = {})
        : monitor(std::move(config), [this](const std::string &line) { log.push_back(line); })
    {
    }

    std::vector<br::BoardPacket> send(const Datagram &datagram)
    {
        // Each send replaces replies, so packets returned by an earlier send must not be read
        // after the next one.
        replies = monitor.handle(datagram.data(), datagram.size());
        std::vector<br::BoardPacket> packets;
        for (const Datagram &reply : replies)
            packets.push_back(br::decodePacket(reply.data(), reply.size()));
        return packets;
    }

    std::vector<std::string> log;
    BootMonitor monitor;
    BootMonitor::Replies replies;  // the bytes the packets of the last send point into
};

// Command, status and first parameter of each reply.
std::vector<std::vector<uint32_t>> summary(const std::vector<br::BoardPacket> &packets)
{
    std::vector<std::vector<uint32_t>> out;
    for (const br::BoardPacket &p : packets)
        out.push_back({p.command, p.status, p.param1});
    return out;
}

using Summary = std::vector<std::vector<uint32_t>>;

TEST(BootMonitor, RefusesMalformedRequests)
{
    Monitor m;
    // Flipping the lowest bit of the first byte is enough for the monitor to report a checksum
    // mismatch.
    Datagram badChecksum = request(br::CMD_CONNECT);
    badChecksum[0] ^= 1;
    // A request that carries a reply command, and is refused as such.
    Datagram replyFlag = request(br::REPLY_CONNECT);
    // Fifteen zero bytes are too short to be a message at all.
    EXPECT_EQ(summary(m.send(Datagram(15, 0))), (Summary{{br::REPLY_ERROR, br::STATUS_SHORT_MESSAGE, 0}}));
    EXPECT_EQ(summary(m.send(badChecksum)), (Summary{{br::REPLY_ERROR, br::STATUS_BAD_CHECKSUM, 0}}));
    EXPECT_EQ(summary(m.send(replyFlag)), (Summary{{br::REPLY_ERROR, br::STATUS_REPLY_FLAG, 0}}));
    // An unknown command comes back in the error's first parameter, here 0x42.
    EXPECT_EQ(summary(m.send(request(0x42))), (Summary{{br::REPLY_ERROR, br::STATUS_UNKNOWN_COMMAND, 0x42}}));
}

TEST(BootMonitor, ConnectReportsVersionProcessorAndBoard)
{
    BoardConfig config;
    config.processor = 3;
    config.board = 12;
    Monitor m(config);
    auto replies = m.send(request(br::CMD_CONNECT));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, br::REPLY_CONNECT);
    EXPECT_EQ(replies[0].param1, 0x11089070u);
    // The second parameter packs processor code and board number; the br helpers unpack them.
    EXPECT_EQ(br::processorCodeOf(replies[0].param2), 3);
    EXPECT_EQ(br::boardNumberOf(replies[0].param2), 12u);

    // The same config with only busy changed: connect is then refused rather than answered.
    config.busy = true;
    Monitor busy(config);
    EXPECT_EQ(summary(busy.send(request(br::CMD_CONNECT))), (Summary{{br::REPLY_ERROR, br::STATUS_BUSY, 0}}));
}

// 1500 bytes are two blocks; the last one to arrive, in any order and however often,
// completes the upload once, with the image check behind its acknowledgement.
TEST(BootMonitor, UploadCompletesOnceWithItsImageCheck)
{
    // Runs the same sequence twice: once with the image check reply and once without it.
    for (bool imageCheck : {true, false}) {
        BoardConfig config;
        config.imageCheck = imageCheck;
        Monitor m(config);
        // 1024 + 476 = 1500, so the image is one full block at offset 0 and a short one at offset
        // 1024.
        Datagram first(1024, 0x11), second(476, 0x22);
        // A block before any START_UPLOAD is refused with a bad-offset status and an offset of 0.
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, 0, 0, first))),
                  (Summary{{br::REPLY_ERROR, br::STATUS_BAD_OFFSET, 0}}));  // no upload yet
        EXPECT_EQ(summary(m.send(request(br::CMD_START_UPLOAD, 1500))),
                  (Summary{{br::REPLY_START_UPLOAD, br::STATUS_OK, 1500}}));
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, 1024, 0, second))),
                  (Summary{{br::REPLY_DATA_BLOCK, br::STATUS_OK, 1024}}));
        // Sending the second block again is acknowledged the same way and does not complete the
        // upload.
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, 1024, 0, second))),
                  (Summary{{br::REPLY_DATA_BLOCK, br::STATUS_OK, 1024}}));
        Summary completed = {{br::REPLY_DATA_BLOCK, br::STATUS_OK, 0}};
        if (imageCheck)
            completed.push_back({br::REPLY_IMAGE_CHECK, br::STATUS_OK, 0});
        // The block at offset 0 is the last one missing: its acknowledgement comes first, then the
        // image check reply when that is enabled.
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, 0, 0, first))), completed) << imageCheck;
        // Resending a block after completion is acknowledged alone, with no second image check.
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, 0, 0, first))),
                  (Summary{{br::REPLY_DATA_BLOCK, br::STATUS_OK, 0}}));
        // The completion line is logged once even though both blocks were sent twice.
        EXPECT_EQ(std::count(m.log.begin(), m.log.end(), "upload complete: 2 blocks"), 1);
    }
}

TEST(BootMonitor, UploadRefusesSizesAndOffsetsOutsideIt)
{
    Monitor m;
    EXPECT_EQ(summary(m.send(request(br::CMD_START_UPLOAD, 0))),
              (Summary{{br::REPLY_ERROR, br::STATUS_BAD_IMAGE_SIZE, 0}}));
    // One byte more than a NAND part is refused, and the refused size is echoed.
    EXPECT_EQ(summary(m.send(request(br::CMD_START_UPLOAD, br::kNandPartSize + 1))),
              (Summary{{br::REPLY_ERROR, br::STATUS_BAD_IMAGE_SIZE, br::kNandPartSize + 1}}));
    m.send(request(br::CMD_START_UPLOAD, 2048));
    Datagram block(1024, 0);
    // With a 2048-byte upload, 512 falls inside the image but not at a multiple of 1024, 2048 is
    // its end and 4096 is beyond it; each one is echoed in the refusal.
    for (uint32_t offset : {512u, 2048u, 4096u})
        EXPECT_EQ(summary(m.send(request(br::CMD_DATA_BLOCK, offset, 0, block))),
                  (Summary{{br::REPLY_ERROR, br::STATUS_BAD_OFFSET, offset}}))
            << offset;
}

TEST(BootMonitor, ComparesWithTheImageWritten)
{
    // A corruptWrittenBlock of -1 leaves the written image intact; 1 makes the compare after the
    // write report that the images differ.
    for (long corrupt : {-1L, 1L}) {
        BoardConfig config;
        config.corruptWrittenBlock = corrupt;
        Monitor m(config);
        m.send(request(br::CMD_START_UPLOAD, 2048));
        m.send(request(br::CMD_DATA_BLOCK, 0, 0, Datagram(1024, 1)));
        m.send(request(br::CMD_DATA_BLOCK, 1024, 0, Datagram(1024, 2)));
        // The write itself succeeds either way; only the later compare shows the corruption.
        EXPECT_EQ(summary(m.send(request(br::CMD_WRITE_IMAGE, 2048))),
                  (Summary{{br::REPLY_WRITE_IMAGE, br::STATUS_OK, 0}}));
        uint8_t expected = corrupt < 0 ? br::STATUS_OK : br::STATUS_IMAGES_DIFFER;
        EXPECT_EQ(summary(m.send(request(br::CMD_COMPARE_IMAGE, 2048))),
                  (Summary{{br::REPLY_COMPARE_IMAGE, expected, 0}}))
            << corrupt;
    }
}

TEST(BootMonitor, SilentPhaseLeavesItsRequestsUnanswered)
{
    BoardConfig config;
    // Request number 1 goes unanswered; request 2 is answered normally.
    config.silentPhases = {1};
    Monitor m(config);
    EXPECT_TRUE(m.send(request(br::CMD_CONNECT)).empty());
    EXPECT_EQ(m.log, std::vector<std::string>{"silent: request 1 left unanswered"});
    EXPECT_EQ(summary(m.send(request(br::CMD_RESTART))), (Summary{{br::REPLY_RESTART, br::STATUS_OK, 0}}));
}

// The dump of NAND part 1 in bursts of 3000 blocks: its mask where the order puts it, unless
// the part's mask is skipped; every data block in address order.
TEST(BootMonitor, NandDumpStreamsItsMaskWhereTheOrderPutsIt)
{
    // The start address of the second NAND part, and the number of 1024-byte blocks a part holds.
    const uint32_t part1 = br::NAND_BASE + br::kNandPartSize;
    const uint32_t blocks = br::kNandPartSize / 1024;
    struct Case {
        MaskOrder order;
        bool skip;
        int maskAt;  // index of the mask among the replies; -1 none
    };
    // Before puts the mask at index 0 and After puts it right after the last data block, at index
    // blocks; None and a skipped part 1 both stream no mask at all.
    for (const Case &c : {Case{MaskOrder::Before, false, 0}, Case{MaskOrder::After, false, int(blocks)},
                          Case{MaskOrder::None, false, -1}, Case{MaskOrder::Before, true, -1}}) {
        BoardConfig config;
        config.nandParts = 2;
        config.maskOrder = c.order;
        if (c.skip)
            config.maskSkip = {1};
        Monitor m(config);
        // A valid dump request gets no immediate reply; every packet of it comes from the stream.
        EXPECT_TRUE(m.send(request(br::CMD_READ_DUMP, part1, br::kNandPartSize)).empty());
        std::vector<uint8_t> commands;
        std::vector<uint32_t> addresses;
        // Bursts of up to 3000 packets are drained until the monitor reports the stream has ended.
        while (m.monitor.streaming()) {
            for (const Datagram &d : m.monitor.nextStreamBurst(3000)) {
                br::BoardPacket p = br::decodePacket(d.data(), d.size());
                commands.push_back(p.command);
                if (p.command == br::REPLY_DUMP_DATA)
                    addresses.push_back(p.param1);
                else
                    EXPECT_EQ(p.param1, part1);
            }
        }
        ASSERT_EQ(addresses.size(), blocks);
        for (uint32_t k = 0; k < blocks; ++k)
            ASSERT_EQ(addresses[k], part1 + k * 1024) << k;
        auto mask = std::find(commands.begin(), commands.end(), br::REPLY_DUMP_MASK);
        // std::find returns commands.end() when no mask was streamed, which is what maskAt -1
        // expects.
        EXPECT_EQ(c.maskAt < 0 ? commands.end() : commands.begin() + c.maskAt, mask);
    }
}

TEST(BootMonitor, DumpOutsideTheFlashIsRefused)
{
    BoardConfig config;
    config.nandParts = 2;
    Monitor m(config);
    // With two parts, part 2 starts just past the flash.
    const uint32_t part2 = br::NAND_BASE + 2 * br::kNandPartSize;
    // A dump beyond the flash is answered with a disconnect, whereas a dump of the wrong length at
    // NAND_BASE gets an ordinary error; neither one starts a stream.
    EXPECT_EQ(summary(m.send(request(br::CMD_READ_DUMP, part2, br::kNandPartSize))),
              (Summary{{br::REPLY_DISCONNECT, br::STATUS_BAD_DUMP_PARAMS, part2}}));
    EXPECT_EQ(summary(m.send(request(br::CMD_READ_DUMP, br::NAND_BASE, 1024))),
              (Summary{{br::REPLY_ERROR, br::STATUS_BAD_DUMP_PARAMS, br::NAND_BASE}}));
    EXPECT_FALSE(m.monitor.streaming());
}

TEST(BootMonitor, RestoreAndEraseAddresses)
{
    BoardConfig config;
    config.nandParts = 2;
    Monitor m(config);
    m.send(request(br::CMD_START_UPLOAD, 1024));
    m.send(request(br::CMD_DATA_BLOCK, 0, 0, Datagram(1024, 7)));
    // The 1024-byte upload is the source for the restores below; WRITE_DUMP carries its size in
    // the first parameter and the target address in the second.
    const uint32_t am29 = br::am29Base(config.processor);
    const uint32_t part1 = br::NAND_BASE + br::kNandPartSize;
    const uint32_t part2 = part1 + br::kNandPartSize;
    EXPECT_EQ(summary(m.send(request(br::CMD_WRITE_DUMP, 1024, am29))),
              (Summary{{br::REPLY_WRITE_DUMP, br::STATUS_OK, 0}}));
    EXPECT_EQ(summary(m.send(request(br::CMD_WRITE_DUMP, 1024, part1))),
              (Summary{{br::REPLY_WRITE_DUMP, br::STATUS_OK, 0}}));
    // Accepted targets are the am29 base and the start of part 1; part 2 lies past the flash,
    // part1 + 1024 is not a part start, and 0x1000 is neither.
    for (uint32_t bad : {part2, part1 + 1024, 0x1000u})
        EXPECT_EQ(summary(m.send(request(br::CMD_WRITE_DUMP, 1024, bad))),
                  (Summary{{br::REPLY_WRITE_DUMP, br::STATUS_BAD_RESTORE_ADDRESS, bad}}))
            << bad;
    EXPECT_EQ(
        summary(m.send(request(br::CMD_WRITE_DUMP, 2048, part1))),
        (Summary{{br::REPLY_WRITE_DUMP, br::STATUS_BAD_RESTORE_ADDRESS, part1}}));  // more than uploaded
    // Erase accepts the am29 base and NAND_BASE but refuses the start of part 1.
    EXPECT_EQ(summary(m.send(request(br::CMD_ERASE, am29))), (Summary{{br::REPLY_ERASE, br::STATUS_OK, 0}}));
    EXPECT_EQ(summary(m.send(request(br::CMD_ERASE, br::NAND_BASE))),
              (Summary{{br::REPLY_ERASE, br::STATUS_OK, 0}}));
    EXPECT_EQ(summary(m.send(request(br::CMD_ERASE, part1))),
              (Summary{{br::REPLY_ERASE, br::STATUS_BAD_ERASE_ADDRESS, part1}}));
}

}  // namespace
}  // namespace boardsim
