#include "boardrecovery/dump_receiver.h"

#include <cstdio>
#include <cstring>

#include "boardrecovery/board_result_text.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
uint32_t DumpReceiver::partStart() const
{
    return e_.mode_ == MODE_DUMP_AM29 ? am29Base(e_.processorType_)
                                      : NAND_BASE + uint32_t(e_.nandPart_) * kNandPartSize;
}

void DumpReceiver::requestPart()
{
    e_.sendRequest(CMD_READ_DUMP, partStart(), e_.size_);
    e_.wait(kReplyWaitMs);
}

void DumpReceiver::begin()
{
    if (e_.mode_ == MODE_DUMP_NAND)
        e_.nandPart_ = 0;
    requestPart();
    e_.phase_ = PHASE_DUMP;
    e_.reportProgress(FlashProgress::Dump);
    e_.dumpFileName_ = newDumpFileName(e_.path_, e_.mode_ == MODE_DUMP_AM29 ? "AM29_" : "NAND_",
                                       e_.host_.localTime(), e_.dumpNameSuffix_);
}

void DumpReceiver::onDumpData(const BoardPacket &reply)
{
    // A length that promises more payload than the datagram carries is refused the same way:
    // copying it would store stale bytes in the dump.
    if (reply.length != kDataReplyLength || reply.payloadSize < kMaxPayload) {
        int size = reply.length != kDataReplyLength ? int(reply.length) - int(kLengthOverhead)
                                                    : int(reply.payloadSize);
        e_.host_.log(LOG_ERROR,
                     "Неверный размер дампа " + std::to_string(size) + " байт, данные проигнорированы");
        return;
    }
    if (!modeIsDump(e_.mode_)) {
        e_.host_.log(LOG_ERROR, "Внутренняя ошибка: Неизвестный режим дампа");
        return;
    }
    uint32_t start = partStart();
    uint32_t address = reply.param1;
    if (e_.mode_ == MODE_DUMP_NAND && address < start)
        return;  // late block of an earlier part
    uint64_t end = uint64_t(start) + e_.size_;
    if (address < start || address >= end || address % BlockMap::kBlockSize != 0) {
        e_.host_.log(LOG_ERROR, "Неверный адрес дампа " + std::to_string(address) + " (0x" + hex8(address) +
                                    "), данные проигнорированы, должно быть в диапазоне [0x" + hex8(start) +
                                    ",0x" + hex8(uint32_t(end)) + ")");
        return;
    }
    uint32_t offset = address - start;
    std::memcpy(e_.buffer_.data() + offset, reply.payload, kMaxPayload);
    e_.blockMap_.set(offset / BlockMap::kBlockSize);
    e_.wait(kReplyWaitMs);
    ++e_.dumpBlocks_;
    if (e_.dumpBlocks_ % kProgressLineBlocks == 0)
        e_.host_.log(LOG_INFO, "Получено " + std::to_string(e_.dumpBlocks_) + " кб дампа...");
    e_.reportProgress(FlashProgress::Dump);
    if (e_.blockMap_.complete())
        storePart();
}

void DumpReceiver::storePart()
{
    const std::string &name = e_.dumpFileName_;
    // Part n goes to n * 8 MiB whatever happened to the parts before it: a restore reads it
    // from there, so a failed part must leave its own place empty, not shift the later ones.
    int part = e_.mode_ == MODE_DUMP_NAND ? e_.nandPart_ : 0;
    FileWrite write = writeAtOffset(name, !e_.dumpFileCreated_, uint64_t(part) * kNandPartSize,
                                    e_.buffer_.data(), e_.size_);
    e_.dumpFileCreated_ = e_.dumpFileCreated_ || write.opened;
    if (!write.opened) {
        e_.fail("Не удалось открыть файл для записи дампа " + name);
    } else if (write.written == e_.size_) {
        if (part < kMaxNandParts)
            e_.partsStored_.set(size_t(part));
        e_.host_.log(LOG_INFO, "Дамп удачно записан в файл " + name);
        e_.goalReached_ = e_.goalReached_ || e_.mode_ == MODE_DUMP_AM29;
    } else {
        e_.fail("Не удалось записать дамп в файл " + name + "( функция записи вернула " +
                std::to_string(write.written) + ", записывалось " + std::to_string(e_.size_) + " байт)");
    }
    if (e_.mode_ == MODE_DUMP_NAND) {
        ++e_.nandPart_;
        e_.blockMap_.reset(kNandPartSize);
        e_.timeoutCount_ = 0;
        requestPart();
    } else {
        e_.disconnectStep();
    }
}

void DumpReceiver::onDumpMask(const BoardPacket &reply)
{
    if (reply.length != kDataReplyLength || reply.payloadSize < kMaxPayload) {
        int size = reply.length != kDataReplyLength ? int(reply.length) - int(kLengthOverhead)
                                                    : int(reply.payloadSize);
        e_.host_.log(LOG_ERROR, "Неверный размер маски BAD-блоков " + std::to_string(size) +
                                    " байт, данные проигнорированы");
        return;
    }
    // An address below the NAND would wrap into a far offset of the mask file.
    if (reply.param1 < NAND_BASE) {
        e_.host_.log(LOG_ERROR,
                     "Неверный адрес маски BAD-блоков 0x" + hex8(reply.param1) + ", данные проигнорированы");
        return;
    }
    std::string name = badBlockPath(e_.dumpFileName_);
    // The board sends a part's mask before or after its data, so any part's mask may be the
    // first: the first one of this dump creates the file, the others never truncate it.
    uint32_t part = (reply.param1 - NAND_BASE) / kNandPartSize;
    FileWrite write =
        writeAtOffset(name, !e_.maskFileCreated_, uint64_t(part) * kMaskSize, reply.payload, kMaskSize);
    e_.maskFileCreated_ = e_.maskFileCreated_ || write.opened;
    if (!write.opened) {
        e_.fail("Не удалось открыть файл для записи маски BAD-блоков " + name);
    } else if (write.written == kMaskSize) {
        if (part < uint32_t(kMaxNandParts))
            e_.partsMasked_.set(part);
        e_.host_.log(LOG_INFO, "Маска BAD-блоков удачно записана в файл " + name);
    } else {
        e_.fail("Не удалось записать маску BAD-блоков в файл " + name + "( функция записи вернула " +
                std::to_string(write.written) + ", записывалось " + std::to_string(kMaskSize) + " байт)");
    }
}

void DumpReceiver::retry()
{
    if (!modeIsDump(e_.mode_)) {
        e_.fail("Неизвестный режим дампа 0x" + hex2(unsigned(e_.mode_)));
        e_.end();
        return;
    }
    e_.waitSlice(kReplyWaitMs);
    requestPart();
}

}  // namespace boardrecovery
