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

constexpr uint32_t kBlock = 1024;
constexpr uint8_t kStatusBadImageSize = 6;
constexpr uint8_t kStatusBadOffset = 9;
constexpr uint8_t kStatusShort = 1;
constexpr uint8_t kStatusChecksum = 2;
constexpr uint8_t kStatusReplyFlag = 15;
constexpr uint8_t kStatusDiffers = 16;
constexpr uint8_t kStatusBadRestoreAddress = 20;
constexpr uint8_t kStatusBadEraseAddress = 21;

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

void saveFile(const std::string &path, const std::vector<uint8_t> &data)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

}  // namespace

uint32_t BootMonitor::am29Base(int processor)
{
    return br::am29Base(processor);
}

BootMonitor::BootMonitor(BoardConfig config, Log log) : config_(std::move(config)), log_(std::move(log))
{
    am29_ = loadFile(config_.am29File, br::kAm29Size, 0x29);
    nand_ = loadFile(config_.nandFile, size_t(config_.nandParts) * br::kNandPartSize, 0x4E);
    masks_.assign(size_t(config_.nandParts) * br::kMaskSize, 0);
    // A few bad blocks per part, so that masks are worth checking.
    for (int part = 0; part < config_.nandParts; ++part)
        masks_[size_t(part) * br::kMaskSize + 7 + part] = uint8_t(0x81 >> part);
    if (!config_.nandFile.empty()) {
        std::ifstream in(br::badBlockPath(config_.nandFile), std::ios::binary);
        if (in)
            in.read(reinterpret_cast<char *>(masks_.data()), std::streamsize(masks_.size()));
    }
}

// The fault: memory[from, from + count) was just written; spoil the chosen block if it lies there.
void BootMonitor::corruptWritten(std::vector<uint8_t> &memory, size_t from, size_t count)
{
    if (config_.corruptWrittenBlock < 0)
        return;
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

int BootMonitor::phaseOf(uint8_t command) const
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

const uint8_t *BootMonitor::flashAt(uint32_t address) const
{
    uint32_t base = am29Base(config_.processor);
    if (address >= base && address - base < am29_.size())
        return am29_.data() + (address - base);
    if (address >= br::NAND_BASE && address - br::NAND_BASE < nand_.size())
        return nand_.data() + (address - br::NAND_BASE);
    return nullptr;
}

void BootMonitor::startDump(uint32_t address, uint32_t size, std::vector<std::vector<uint8_t>> &out)
{
    uint32_t base = am29Base(config_.processor);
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
    streamMaskPart_ = nand ? (address - br::NAND_BASE) / br::kNandPartSize : UINT32_MAX;
}

std::vector<uint8_t> BootMonitor::maskReply(uint32_t part)
{
    return reply(br::REPLY_DUMP_MASK, 0, br::NAND_BASE + part * br::kNandPartSize, 0,
                 masks_.data() + size_t(part) * br::kMaskSize, br::kMaskSize);
}

std::vector<std::vector<uint8_t>> BootMonitor::nextStreamBurst(int blocks)
{
    std::vector<std::vector<uint8_t>> out;
    uint32_t part = streamMaskPart_;
    bool sendsMask =
        part != UINT32_MAX && config_.maskOrder != MaskOrder::None && !config_.maskSkip.count(part);
    if (sendsMask && config_.maskOrder == MaskOrder::Before) {
        out.push_back(maskReply(part));
        streamMaskPart_ = UINT32_MAX;
    }
    for (int i = 0; i < blocks && streaming(); ++i, streamNext_ += kBlock)
        out.push_back(reply(br::REPLY_DUMP_DATA, 0, streamNext_, 0, flashAt(streamNext_), kBlock));
    if (!streaming()) {
        if (sendsMask && config_.maskOrder == MaskOrder::After)
            out.push_back(maskReply(part));
        streamMaskPart_ = UINT32_MAX;
        log_("dump part sent");
    }
    return out;
}

std::vector<std::vector<uint8_t>> BootMonitor::handle(const uint8_t *bytes, size_t size)
{
    std::vector<std::vector<uint8_t>> out;
    if (size < br::kHeaderSize) {
        out.push_back(reply(br::REPLY_ERROR, kStatusShort));
        return out;
    }
    br::BoardPacket p = br::decodePacket(bytes, size);
    if (br::BoardChecksum(bytes + 4, size - 4) != p.crc) {
        out.push_back(reply(br::REPLY_ERROR, kStatusChecksum));
        return out;
    }
    if (p.command & br::REPLY_FLAG) {
        out.push_back(reply(br::REPLY_ERROR, kStatusReplyFlag));
        return out;
    }
    if (config_.silentPhases.count(phaseOf(p.command))) {
        if (p.command != br::CMD_DATA_BLOCK)
            log_("silent: request " + std::to_string(p.command) + " left unanswered");
        return out;
    }
    uint32_t base = am29Base(config_.processor);
    switch (p.command) {
    case br::CMD_CONNECT:
        if (config_.busy) {
            log_("connect: busy");
            out.push_back(reply(br::REPLY_ERROR, br::STATUS_BUSY));
            break;
        }
        log_("connect");
        out.push_back(
            reply(br::REPLY_CONNECT, 0, config_.version, uint32_t(config_.processor) << 28 | config_.board));
        break;
    case br::CMD_START_UPLOAD:
        if (p.param1 == 0 || p.param1 > br::kNandPartSize) {
            out.push_back(reply(br::REPLY_ERROR, kStatusBadImageSize, p.param1));
            break;
        }
        log_("start upload of " + std::to_string(p.param1) + " bytes");
        upload_.assign(p.param1, 0);
        received_.assign((p.param1 + kBlock - 1) / kBlock, false);
        receivedCount_ = 0;
        checkSent_ = false;
        out.push_back(reply(br::REPLY_START_UPLOAD, 0, p.param1));
        break;
    case br::CMD_DATA_BLOCK: {
        uint32_t k = p.param1 / kBlock;
        if (p.param1 % kBlock || k >= received_.size() || p.param1 + p.payloadSize > upload_.size()) {
            out.push_back(reply(br::REPLY_ERROR, kStatusBadOffset, p.param1));
            break;
        }
        std::memcpy(upload_.data() + p.param1, p.payload, p.payloadSize);
        if (!received_[k]) {
            received_[k] = true;
            ++receivedCount_;
        }
        out.push_back(reply(br::REPLY_DATA_BLOCK, 0, p.param1));
        if (receivedCount_ == received_.size() && !checkSent_) {
            log_("upload complete: " + std::to_string(receivedCount_) + " blocks");
            checkSent_ = true;
            if (config_.imageCheck)
                out.push_back(reply(br::REPLY_IMAGE_CHECK, 0));
        }
        break;
    }
    case br::CMD_WRITE_IMAGE:
        log_("write image of " + std::to_string(p.param1) + " bytes");
        image_ = upload_;
        corruptWritten(image_, 0, image_.size());
        saveFile(config_.imageFile, image_);
        out.push_back(reply(br::REPLY_WRITE_IMAGE, 0));
        break;
    case br::CMD_COMPARE_IMAGE: {
        bool same = image_ == upload_;
        log_(same ? "compare: identical" : "compare: different");
        out.push_back(reply(br::REPLY_COMPARE_IMAGE, same ? 0 : kStatusDiffers));
        break;
    }
    case br::CMD_START_IMAGE:
        log_("start image");
        out.push_back(reply(br::REPLY_START_IMAGE, 0));
        break;
    case br::CMD_READ_DUMP:
        startDump(p.param1, p.param2, out);
        break;
    case br::CMD_BAD_BLOCK_MASK:
        pendingMask_.assign(p.payload, p.payload + std::min<size_t>(p.payloadSize, br::kMaskSize));
        break;
    case br::CMD_WRITE_DUMP: {
        uint32_t address = p.param2;
        if (address == base && p.param1 <= am29_.size() && p.param1 <= upload_.size()) {
            std::copy_n(upload_.begin(), p.param1, am29_.begin());
            corruptWritten(am29_, 0, p.param1);
            saveAm29();
            log_("AM29 restored from " + std::to_string(p.param1) + " bytes");
            out.push_back(reply(br::REPLY_WRITE_DUMP, 0));
        } else if (address >= br::NAND_BASE && (address - br::NAND_BASE) % br::kNandPartSize == 0 &&
                   (address - br::NAND_BASE) / br::kNandPartSize < uint32_t(config_.nandParts) &&
                   p.param1 <= upload_.size() && p.param1 <= br::kNandPartSize) {
            uint32_t part = (address - br::NAND_BASE) / br::kNandPartSize;
            std::copy_n(upload_.begin(), p.param1, nand_.begin() + std::ptrdiff_t(part) * br::kNandPartSize);
            corruptWritten(nand_, size_t(part) * br::kNandPartSize, p.param1);
            if (pendingMask_.size() == br::kMaskSize)
                std::copy(pendingMask_.begin(), pendingMask_.end(),
                          masks_.begin() + std::ptrdiff_t(part) * br::kMaskSize);
            saveNand();
            log_("NAND part " + std::to_string(part) + " restored");
            out.push_back(reply(br::REPLY_WRITE_DUMP, 0));
        } else {
            out.push_back(reply(br::REPLY_WRITE_DUMP, kStatusBadRestoreAddress, address));
        }
        break;
    }
    case br::CMD_ERASE:
        if (p.param1 == base) {
            std::fill(am29_.begin(), am29_.end(), 0xFF);
            saveAm29();
            log_("AM29 erased");
            out.push_back(reply(br::REPLY_ERASE, 0));
        } else if (p.param1 == br::NAND_BASE) {
            std::fill(nand_.begin(), nand_.end(), 0xFF);
            saveNand();
            log_("NAND erased");
            out.push_back(reply(br::REPLY_ERASE, 0));
        } else {
            out.push_back(reply(br::REPLY_ERASE, kStatusBadEraseAddress, p.param1));
        }
        break;
    case br::CMD_RESTART:
        log_("restart");
        out.push_back(reply(br::REPLY_RESTART, 0));
        break;
    case br::CMD_DISCONNECT:
        log_("disconnect");
        streamNext_ = streamEnd_ = 0;
        out.push_back(reply(br::REPLY_DISCONNECT, 0));
        break;
    default:
        out.push_back(reply(br::REPLY_ERROR, 3, p.command));
        break;
    }
    return out;
}

}  // namespace boardsim
