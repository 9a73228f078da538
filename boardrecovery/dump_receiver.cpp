#include "boardrecovery/dump_receiver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "board_protocol/board_result_text.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/flash_engine.h"

namespace boardrecovery {

DumpReceiver::DumpReceiver(FlashHost &host, Engine &engine, std::string nameSuffix, int dumpsSharingDirectory)
    : host_(host), engine_(engine), writer_(host, [&engine](const std::string &text) { engine.fail(text); }),
      nameSuffix_(std::move(nameSuffix)), dumpsSharingDirectory_(dumpsSharingDirectory)
{
}

void DumpReceiver::reset()
{
    nand_ = false;
    verifying_ = false;
    path_.clear();
    fileName_.clear();
    buffer_.clear();
    size_ = 0;
    blocks_ = BlockMap();
    part_ = 0;
    parts_ = 1;
    received_ = 0;
    readBackBytes_ = 0;
    firstDifference_ = -1;
    finished_ = false;
}

bool DumpReceiver::prepare(const std::string &path, bool nand, bool verifying)
{
    nand_ = nand;
    verifying_ = verifying;
    path_ = path;
    if (!(verifying ? prepareReadBack(path) : prepareDump(path)))
        return false;
    size_ = uint32_t(buffer_.size());
    blocks_.reset(size_);
    return true;
}

// Checked before the board is asked for anything: a dump read from a rescued board must have
// somewhere to go, as must the dumps of the boards dumping beside it.
bool DumpReceiver::prepareDump(const std::string &dir)
{
    uint64_t room = (nand_ ? uint64_t(kNandPartsForFullDump) * kNandPartSize : kAm29Size) *
                    uint64_t(dumpsSharingDirectory_);
    if (auto problem = prepareDumpDirectory(dir, room)) {
        engine_.fail(*problem);
        return false;
    }
    return allocate(nand_ ? kNandPartSize : kAm29Size);
}

// A read-back compares what the restore wrote: the file's first 4 MiB for AM29 (all the flash
// holds), its whole 8 MiB parts for NAND (a trailing piece is never written).
bool DumpReceiver::prepareReadBack(const std::string &path)
{
    std::error_code ec;
    uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        engine_.fail("Файл '" + path + "' не открывается");
        return false;
    }
    if (!nand_) {
        readBackBytes_ = std::min<uint64_t>(fileSize, kAm29Size);
        parts_ = 1;
    } else {
        parts_ = int(std::min<uint64_t>(fileSize / kNandPartSize, kMaxNandParts));
        readBackBytes_ = uint64_t(parts_) * kNandPartSize;
    }
    if (readBackBytes_ == 0) {
        engine_.fail("Файл '" + path + "' слишком мал для образа");
        return false;
    }
    return allocate(nand_ ? kNandPartSize : kAm29Size);
}

bool DumpReceiver::allocate(uint32_t size)
{
    try {
        buffer_.assign(size, 0);
    } catch (const std::bad_alloc &) {
        engine_.fail("Нет памяти для чтения дампа");
        return false;
    }
    return true;
}

uint32_t DumpReceiver::partStart() const
{
    return nand_ ? NAND_BASE + uint32_t(part_) * kNandPartSize : am29Base(processorType_);
}

void DumpReceiver::requestPart()
{
    host_.log(LOG_INFO, nand_ ? "--> Команда на чтение дампа флеш NAND (часть " + std::to_string(part_) +
                                    ") из платы..."
                              : std::string("--> Команда на чтение дампа флеш AM29 из платы..."));
    received_ = 0;
    engine_.send(CMD_READ_DUMP, partStart(), size_);
    engine_.wait(kReplyWaitMs);
}

void DumpReceiver::begin(int processorType)
{
    processorType_ = processorType;
    part_ = 0;
    requestPart();
    engine_.progress();
    if (verifying_)
        return;  // compared as it arrives, never written
    fileName_ = newDumpFileName(path_, nand_ ? "NAND_" : "AM29_", host_.localTime(), nameSuffix_);
    writer_.begin(fileName_, nand_);
}

void DumpReceiver::onDumpData(const BoardPacket &reply)
{
    // A length that promises more payload than the datagram carries is refused the same way:
    // copying it would store stale bytes in the dump.
    if (reply.length != kDataReplyLength || reply.payloadSize < kMaxPayload) {
        int size = reply.length != kDataReplyLength ? int(reply.length) - int(kLengthOverhead)
                                                    : int(reply.payloadSize);
        host_.log(LOG_ERROR,
                  "Неверный размер дампа " + std::to_string(size) + " байт, данные проигнорированы");
        return;
    }
    uint32_t start = partStart();
    uint32_t address = reply.param1;
    if (nand_ && address < start)
        return;  // late block of an earlier part
    uint64_t end = uint64_t(start) + size_;
    if (address < start || address >= end || address % BlockMap::kBlockSize != 0) {
        host_.log(LOG_ERROR, "Неверный адрес дампа " + std::to_string(address) + " (0x" + hex8(address) +
                                 "), данные проигнорированы, должно быть в диапазоне [0x" + hex8(start) +
                                 ",0x" + hex8(uint32_t(end)) + ")");
        return;
    }
    uint32_t offset = address - start;
    std::memcpy(buffer_.data() + offset, reply.payload, kMaxPayload);
    blocks_.set(offset / BlockMap::kBlockSize);
    engine_.wait(kReplyWaitMs);
    ++received_;
    if (received_ % kProgressLineBlocks == 0)
        host_.log(LOG_INFO, "Получено " + std::to_string(received_) + " кб дампа...");
    engine_.progress();
    if (blocks_.complete())
        storePart();
}

void DumpReceiver::startNextPart()
{
    ++part_;
    blocks_.reset(kNandPartSize);
    engine_.nextPart();
    requestPart();
}

// A read-back part against the file: the first differing block ends the check, as does the
// last part the restore wrote.
void DumpReceiver::comparePart()
{
    const uint64_t fileOffset = uint64_t(nand_ ? part_ : 0) * kNandPartSize;
    const size_t count = size_t(std::min<uint64_t>(size_, readBackBytes_ - fileOffset));
    std::vector<uint8_t> expected(count);
    const std::string flash = nand_ ? "NAND" : "AM29";
    if (readAtOffset(path_, fileOffset, expected.data(), count) != count) {
        engine_.fail("Ошибка чтения файла образа '" + path_ + "'");
        engine_.disconnect();
        return;
    }
    auto differs = std::mismatch(expected.begin(), expected.end(), buffer_.begin());
    if (differs.first != expected.end()) {
        uint64_t offset = fileOffset + uint64_t(differs.first - expected.begin()) / BlockMap::kBlockSize *
                                           BlockMap::kBlockSize;
        firstDifference_ = (long long)offset;
        engine_.reached(CompareVerdict::Differs);
        host_.log(LOG_WARNING, "Проверка: флеш " + flash + " отличается от файла '" + path_ +
                                   "', первый отличающийся блок по смещению 0x" + hex8(uint32_t(offset)) +
                                   " (адрес 0x" + hex8(partStart() + uint32_t(offset - fileOffset)) + ")");
        engine_.disconnect();
        return;
    }
    if (fileOffset + count < readBackBytes_) {
        startNextPart();
        return;
    }
    engine_.reached(CompareVerdict::Same);
    host_.log(LOG_INFO, "Проверка: флеш " + flash + " совпадает с файлом '" + path_ + "' (" +
                            std::to_string(readBackBytes_) + " байт)");
    engine_.disconnect();
}

void DumpReceiver::storePart()
{
    if (verifying_) {
        comparePart();
        return;
    }
    // Part n goes to n * 8 MiB whatever happened to the parts before it: a restore reads it
    // from there, so a failed part must leave its own place empty, not shift the later ones.
    writer_.storePart(nand_ ? part_ : 0, buffer_.data(), size_);
    if (nand_) {
        startNextPart();
        return;
    }
    // The one part is the whole flash: the dump is saved before the board is let go.
    if (writer_.end(true))
        engine_.reached(CompareVerdict::Unknown);
    engine_.disconnect();
}

void DumpReceiver::onDumpMask(const BoardPacket &reply)
{
    if (reply.length != kDataReplyLength || reply.payloadSize < kMaxPayload) {
        int size = reply.length != kDataReplyLength ? int(reply.length) - int(kLengthOverhead)
                                                    : int(reply.payloadSize);
        host_.log(LOG_ERROR, "Неверный размер маски BAD-блоков " + std::to_string(size) +
                                 " байт, данные проигнорированы");
        return;
    }
    // An address below the NAND would wrap into a far offset of the mask file.
    if (reply.param1 < NAND_BASE) {
        host_.log(LOG_ERROR,
                  "Неверный адрес маски BAD-блоков 0x" + hex8(reply.param1) + ", данные проигнорированы");
        return;
    }
    uint32_t part = (reply.param1 - NAND_BASE) / kNandPartSize;
    writer_.storeMask(int(part), reply.payload, kMaskSize);
}

void DumpReceiver::retry()
{
    engine_.waitSlice(kReplyWaitMs);
    requestPart();
}

bool DumpReceiver::flashReadToEnd(bool streaming)
{
    if (!nand_ || verifying_ || part_ < kNandPartsForFullDump)
        return false;
    finished_ = streaming;
    return true;
}

void DumpReceiver::end()
{
    writer_.end(finished_);
    buffer_.clear();
    buffer_.shrink_to_fit();
}

int DumpReceiver::parts() const
{
    return nand_ && !verifying_ ? std::max(kNandPartsForFullDump, part_ + 1) : parts_;
}

}  // namespace boardrecovery
