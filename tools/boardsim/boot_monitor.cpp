/*
 * Emulates a board's boot monitor over memory images of its AM29 flash, its NAND parts and their
 * bad-block masks, read from files or filled with a pattern at construction. handle rejects short,
 * badly checksummed or reply-flagged requests, stays silent in configured phases, and otherwise
 * dispatches to one handler per command that appends its replies. Start-upload and data blocks
 * fill the upload buffer that write-image, compare and write-dump consume, while a bad-block-mask
 * request holds a mask for the next NAND restore. Read-dump only sets the stream range; the server
 * then pulls blocks with nextStreamBurst. Flash writes pass through the corruption fault and are
 * saved when a file is configured.
 */
#include "tools/boardsim/boot_monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board_protocol/board_checksum.h"
#include "board_protocol/board_packet.h"
#include "board_protocol/board_result_text.h"
#include "board_protocol/dump_layout.h"

namespace boardsim {
namespace br = boardrecovery;
namespace {

// One dump or upload block; offsets and the corruption fault are counted in these.
constexpr uint32_t kBlock = br::BlockMap::kBlockSize;

// A pattern first, so flash without a file still has varied contents: seed 0x29 gives 0x29 at 0
// and 0xAC at 1. A missing file keeps the whole pattern; a short one keeps the tail.
std::vector<uint8_t> loadFile(const std::string &path, size_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t((i * 131 + seed + (i >> 10)) & 0xFF);
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        if (in)
            in.read(reinterpret_cast<char *>(data.data()), std::streamsize(size));
    }
    return data;
}

// No path means nothing is kept; an existing file is truncated and rewritten whole.
void saveFile(const std::string &path, const std::vector<uint8_t> &data)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

}  // namespace

uint32_t BootMonitor::am29Base() const
{
    return br::am29Base(config_.processor);
}

BootMonitor::BootMonitor(BoardConfig config, Log log) : config_(std::move(config)), log_(std::move(log))
{
    am29_ = loadFile(config_.am29File, br::kAm29Size, 0x29);
    nand_ = loadFile(config_.nandFile, size_t(config_.nandParts) * br::kNandPartSize, 0x4E);
    masks_.assign(size_t(config_.nandParts) * br::kMaskSize, 0);
    // A few bad blocks per part, so that masks are worth checking.
    for (int part = 0; part < config_.nandParts; ++part)
        masks_[size_t(part) * br::kMaskSize + 7 + part] = uint8_t(0x81 >> part);
    // A ".bad" file beside the NAND file replaces the built-in masks.
    if (!config_.nandFile.empty()) {
        std::ifstream in(br::badBlockPath(config_.nandFile), std::ios::binary);
        if (in)
            in.read(reinterpret_cast<char *>(masks_.data()), std::streamsize(masks_.size()));
    }
}

// The fault: memory[from, from + count) was just written; spoil the chosen block if it lies there.
void BootMonitor::corruptWritten(std::vector<uint8_t> &memory, size_t from, size_t count)
{
    // A negative block turns the fault off.
    if (config_.corruptWrittenBlock < 0)
        return;
    // Only a write covering the block's first byte spoils it, and only that byte is inverted:
    // block 3 is spoilt by a write of [0, 4 blocks), not of [0, 3 blocks).
    size_t at = size_t(config_.corruptWrittenBlock) * kBlock;
    if (at < from || at >= from + count || at >= memory.size())
        return;
    memory[at] ^= 0xFF;
    log_("fault: written block " + std::to_string(config_.corruptWrittenBlock) + " spoilt");
}

void BootMonitor::saveAm29() const
{
    saveFile(config_.am29File, am29_);
}
void BootMonitor::saveNand() const
{
    saveFile(config_.nandFile, nand_);
    if (!config_.nandFile.empty())
        saveFile(br::badBlockPath(config_.nandFile), masks_);
}

std::vector<uint8_t> BootMonitor::reply(uint8_t command, uint8_t status, uint32_t p1, uint32_t p2,
                                        const uint8_t *payload, size_t size)
{
    return br::encodePacket(command, status, p1, p2, payload, size);
}

// Maps commands to the phase numbers of silentPhases; every command not listed is phase 4.
int BootMonitor::phaseOf(uint8_t command)
{
    switch (command) {
    case br::CMD_CONNECT:
        return 1;
    case br::CMD_START_UPLOAD:
        return 2;
    case br::CMD_DATA_BLOCK:
        return 3;
    case br::CMD_DISCONNECT:
        return 5;
    case br::CMD_READ_DUMP:
        return 6;
    default:
        return 4;
    }
}

// Resolves an absolute address in the AM29 window at its processor's base or the NAND window; any
// other address gives nullptr.
const uint8_t *BootMonitor::flashAt(uint32_t address) const
{
    uint32_t base = am29Base();
    if (address >= base && address - base < am29_.size())
        return am29_.data() + (address - base);
    if (address >= br::NAND_BASE && address - br::NAND_BASE < nand_.size())
        return nand_.data() + (address - br::NAND_BASE);
    return nullptr;
}

// Only a whole AM29 or one whole NAND part is dumped. A part past the configured ones ends any
// stream and answers with a disconnect; any other size or address gets an error and leaves a
// running stream alone. A valid request sends nothing here: the blocks follow in bursts.
void BootMonitor::startDump(uint32_t address, uint32_t size, Replies &out)
{
    uint32_t base = am29Base();
    bool am29 = address == base && size == br::kAm29Size;
    bool nand = address >= br::NAND_BASE && (address - br::NAND_BASE) % br::kNandPartSize == 0 &&
                size == br::kNandPartSize;
    if (nand && (address - br::NAND_BASE) / br::kNandPartSize >= uint32_t(config_.nandParts)) {
        log_("read dump beyond the NAND flash: disconnect with status 18");
        out.push_back(reply(br::REPLY_DISCONNECT, br::STATUS_BAD_DUMP_PARAMS, address, size));
        streamNext_ = streamEnd_ = 0;
        return;
    }
    if (!am29 && !nand) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_BAD_DUMP_PARAMS, address, size));
        return;
    }
    log_("read dump at 0x" + br::hex8(address) + ", " + std::to_string(size / kBlock) + " blocks");
    streamNext_ = address;
    streamEnd_ = address + size;
    // UINT32_MAX means no mask goes with this stream, as for the AM29.
    streamMaskPart_ = nand ? (address - br::NAND_BASE) / br::kNandPartSize : UINT32_MAX;
}

std::vector<uint8_t> BootMonitor::maskReply(uint32_t part)
{
    return reply(br::REPLY_DUMP_MASK, br::STATUS_OK, br::NAND_BASE + part * br::kNandPartSize, 0,
                 masks_.data() + size_t(part) * br::kMaskSize, br::kMaskSize);
}

// A Before mask goes with the first burst and the part is cleared, so it is sent once; an After
// mask waits until the burst that ends the stream.
BootMonitor::Replies BootMonitor::nextStreamBurst(int blocks)
{
    Replies out;
    uint32_t part = streamMaskPart_;
    bool sendsMask =
        part != UINT32_MAX && config_.maskOrder != MaskOrder::None && !config_.maskSkip.count(part);
    if (sendsMask && config_.maskOrder == MaskOrder::Before) {
        out.push_back(maskReply(part));
        streamMaskPart_ = UINT32_MAX;
    }
    // Sends at most blocks data blocks, stopping early once the stream is over.
    for (int i = 0; i < blocks && streaming(); ++i, streamNext_ += kBlock)
        out.push_back(
            reply(br::REPLY_DUMP_DATA, br::STATUS_OK, streamNext_, 0, flashAt(streamNext_), kBlock));
    if (!streaming()) {
        if (sendsMask && config_.maskOrder == MaskOrder::After)
            out.push_back(maskReply(part));
        streamMaskPart_ = UINT32_MAX;
        log_("dump part sent");
    }
    return out;
}

BootMonitor::Replies BootMonitor::handle(const uint8_t *bytes, size_t size)
{
    Replies out;
    if (size < br::kHeaderSize) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_SHORT_MESSAGE));
        return out;
    }
    Packet p = br::decodePacket(bytes, size);
    // The checksum covers everything after the first four bytes.
    if (br::BoardChecksum(bytes + 4, size - 4) != p.crc) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_BAD_CHECKSUM));
        return out;
    }
    if (p.command & br::REPLY_FLAG) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_REPLY_FLAG));
        return out;
    }
    // Silent phases get no reply at all; data blocks go unlogged, so an upload leaves no line per
    // block.
    if (config_.silentPhases.count(phaseOf(p.command))) {
        if (p.command != br::CMD_DATA_BLOCK)
            log_("silent: request " + std::to_string(p.command) + " left unanswered");
        return out;
    }
    dispatch(p, out);
    return out;
}

void BootMonitor::dispatch(const Packet &p, Replies &out)
{
    switch (p.command) {
    case br::CMD_CONNECT:
        connect(out);
        break;
    case br::CMD_START_UPLOAD:
        startUpload(p, out);
        break;
    case br::CMD_DATA_BLOCK:
        dataBlock(p, out);
        break;
    case br::CMD_WRITE_IMAGE:
        writeImage(p, out);
        break;
    case br::CMD_COMPARE_IMAGE:
        compareImage(out);
        break;
    case br::CMD_START_IMAGE:
        log_("start image");
        out.push_back(reply(br::REPLY_START_IMAGE, br::STATUS_OK));
        break;
    case br::CMD_READ_DUMP:
        startDump(p.param1, p.param2, out);
        break;
    case br::CMD_BAD_BLOCK_MASK:
        // Held, cut to kMaskSize, with no reply; only a full-sized mask is applied by
        // restoreNandPart.
        pendingMask_.assign(p.payload, p.payload + std::min<size_t>(p.payloadSize, br::kMaskSize));
        break;
    case br::CMD_WRITE_DUMP:
        writeDump(p, out);
        break;
    case br::CMD_ERASE:
        erase(p, out);
        break;
    case br::CMD_RESTART:
        log_("restart");
        out.push_back(reply(br::REPLY_RESTART, br::STATUS_OK));
        break;
    case br::CMD_DISCONNECT:
        log_("disconnect");
        // A disconnect also ends any dump stream.
        streamNext_ = streamEnd_ = 0;
        out.push_back(reply(br::REPLY_DISCONNECT, br::STATUS_OK));
        break;
    default:
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_UNKNOWN_COMMAND, p.command));
        break;
    }
}

void BootMonitor::connect(Replies &out)
{
    if (config_.busy) {
        log_("connect: busy");
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_BUSY));
        return;
    }
    log_("connect");
    // The processor goes in the top four bits: processor 1 and board 0 give 0x10000000.
    out.push_back(reply(br::REPLY_CONNECT, br::STATUS_OK, config_.version,
                        uint32_t(config_.processor) << 28 | config_.board));
}

void BootMonitor::startUpload(const Packet &p, Replies &out)
{
    // The image size must be 1 to one NAND part's size.
    if (p.param1 == 0 || p.param1 > br::kNandPartSize) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_BAD_IMAGE_SIZE, p.param1));
        return;
    }
    log_("start upload of " + std::to_string(p.param1) + " bytes");
    // A new upload clears the buffer and its received blocks and allows a fresh image check.
    upload_.assign(p.param1, 0);
    received_.reset(p.param1);
    checkSent_ = false;
    out.push_back(reply(br::REPLY_START_UPLOAD, br::STATUS_OK, p.param1));
}

void BootMonitor::dataBlock(const Packet &p, Replies &out)
{
    // The offset must be block-aligned, name a block of this upload, and its payload must fit:
    // offset 2 blocks means block 2.
    uint32_t k = p.param1 / kBlock;
    if (p.param1 % kBlock || k >= received_.blockCount() || p.param1 + p.payloadSize > upload_.size()) {
        out.push_back(reply(br::REPLY_ERROR, br::STATUS_BAD_OFFSET, p.param1));
        return;
    }
    std::memcpy(upload_.data() + p.param1, p.payload, p.payloadSize);
    received_.set(k);
    out.push_back(reply(br::REPLY_DATA_BLOCK, br::STATUS_OK, p.param1));
    // The image check goes once per upload, with the block that completes it; blocks sent again
    // later get only their acknowledgement.
    if (received_.complete() && !checkSent_) {
        log_("upload complete: " + std::to_string(received_.doneCount()) + " blocks");
        checkSent_ = true;
        if (config_.imageCheck)
            out.push_back(reply(br::REPLY_IMAGE_CHECK, br::STATUS_OK));
    }
}

void BootMonitor::writeImage(const Packet &p, Replies &out)
{
    log_("write image of " + std::to_string(p.param1) + " bytes");
    image_ = upload_;
    // A configured fault spoils the written image, which compareImage then reports as different.
    corruptWritten(image_, 0, image_.size());
    saveFile(config_.imageFile, image_);
    out.push_back(reply(br::REPLY_WRITE_IMAGE, br::STATUS_OK));
}

void BootMonitor::compareImage(Replies &out)
{
    // Compares the last written image with the current upload.
    bool same = image_ == upload_;
    log_(same ? "compare: identical" : "compare: different");
    out.push_back(reply(br::REPLY_COMPARE_IMAGE, same ? br::STATUS_OK : br::STATUS_IMAGES_DIFFER));
}

// param1 bytes of the upload go to the flash at param2: the AM29's base or a NAND part's.
void BootMonitor::writeDump(const Packet &p, Replies &out)
{
    uint32_t address = p.param2;
    // The AM29 takes only its exact base address and a size that fits both the flash and the
    // upload; the bytes go to its start.
    if (address == am29Base() && p.param1 <= am29_.size() && p.param1 <= upload_.size()) {
        std::copy_n(upload_.begin(), p.param1, am29_.begin());
        corruptWritten(am29_, 0, p.param1);
        saveAm29();
        log_("AM29 restored from " + std::to_string(p.param1) + " bytes");
        out.push_back(reply(br::REPLY_WRITE_DUMP, br::STATUS_OK));
    } else if (restoreNandPart(p)) {
        out.push_back(reply(br::REPLY_WRITE_DUMP, br::STATUS_OK));
    } else {
        out.push_back(reply(br::REPLY_WRITE_DUMP, br::STATUS_BAD_RESTORE_ADDRESS, address));
    }
}

// A NAND part with the mask sent before it; false when param2 names no part or the size does
// not fit.
bool BootMonitor::restoreNandPart(const Packet &p)
{
    // pendingMask_ is not cleared after use, so one mask request applies to every later part
    // restore.
    uint32_t address = p.param2;
    bool partStart = address >= br::NAND_BASE && (address - br::NAND_BASE) % br::kNandPartSize == 0 &&
                     (address - br::NAND_BASE) / br::kNandPartSize < uint32_t(config_.nandParts);
    if (!partStart || p.param1 > upload_.size() || p.param1 > br::kNandPartSize)
        return false;
    uint32_t part = (address - br::NAND_BASE) / br::kNandPartSize;
    std::copy_n(upload_.begin(), p.param1, nand_.begin() + std::ptrdiff_t(part) * br::kNandPartSize);
    corruptWritten(nand_, size_t(part) * br::kNandPartSize, p.param1);
    if (pendingMask_.size() == br::kMaskSize)
        std::copy(pendingMask_.begin(), pendingMask_.end(),
                  masks_.begin() + std::ptrdiff_t(part) * br::kMaskSize);
    saveNand();
    log_("NAND part " + std::to_string(part) + " restored");
    return true;
}

void BootMonitor::erase(const Packet &p, Replies &out)
{
    // The exact AM29 base erases the AM29; NAND_BASE erases every NAND part but leaves the masks
    // as they are.
    if (p.param1 == am29Base()) {
        std::fill(am29_.begin(), am29_.end(), 0xFF);
        saveAm29();
        log_("AM29 erased");
        out.push_back(reply(br::REPLY_ERASE, br::STATUS_OK));
    } else if (p.param1 == br::NAND_BASE) {
        std::fill(nand_.begin(), nand_.end(), 0xFF);
        saveNand();
        log_("NAND erased");
        out.push_back(reply(br::REPLY_ERASE, br::STATUS_OK));
    } else {
        out.push_back(reply(br::REPLY_ERASE, br::STATUS_BAD_ERASE_ADDRESS, p.param1));
    }
}

}  // namespace boardsim
