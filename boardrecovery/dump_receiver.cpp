#include "boardrecovery/dump_receiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board_protocol/board_result_text.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/dump_writer.h"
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
    if (e_.verifying_)
        return;  // compared as it arrives, never written
    e_.dumpFileName_ = newDumpFileName(e_.path_, e_.mode_ == MODE_DUMP_AM29 ? "AM29_" : "NAND_",
                                       e_.host_.localTime(), e_.dumpNameSuffix_);
    e_.dumpWriter_.begin(e_.dumpFileName_, e_.mode_ == MODE_DUMP_NAND);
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
    if (!operationOf(e_.mode_).isDump()) {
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

// A read-back part against the file: the first differing block ends the check, as does the
// last part the restore wrote.
void DumpReceiver::comparePart()
{
    const bool am29 = e_.mode_ == MODE_DUMP_AM29;
    const uint64_t fileOffset = uint64_t(am29 ? 0 : e_.nandPart_) * kNandPartSize;
    const size_t count = size_t(std::min<uint64_t>(e_.size_, e_.readBackBytes_ - fileOffset));
    std::vector<uint8_t> expected(count);
    const std::string flash = am29 ? "AM29" : "NAND";
    if (readAtOffset(e_.path_, fileOffset, expected.data(), count) != count) {
        e_.fail("Ошибка чтения файла образа '" + e_.path_ + "'");
        e_.disconnectStep();
        return;
    }
    auto differs = std::mismatch(expected.begin(), expected.end(), e_.buffer_.begin());
    if (differs.first != expected.end()) {
        uint64_t offset = fileOffset + uint64_t(differs.first - expected.begin()) / BlockMap::kBlockSize *
                                           BlockMap::kBlockSize;
        e_.verdict_ = FlashEngine::Verdict::Differs;
        e_.imagesDiffer_ = true;
        e_.goalReached_ = true;
        e_.firstDifference_ = (long long)offset;
        e_.host_.log(LOG_WARNING, "Проверка: флеш " + flash + " отличается от файла '" + e_.path_ +
                                      "', первый отличающийся блок по смещению 0x" + hex8(uint32_t(offset)) +
                                      " (адрес 0x" + hex8(partStart() + uint32_t(offset - fileOffset)) + ")");
        e_.disconnectStep();
        return;
    }
    if (fileOffset + count < e_.readBackBytes_) {
        ++e_.nandPart_;
        e_.blockMap_.reset(kNandPartSize);
        e_.timeoutCount_ = 0;
        requestPart();
        return;
    }
    e_.verdict_ = FlashEngine::Verdict::Same;
    e_.goalReached_ = true;
    e_.host_.log(LOG_INFO, "Проверка: флеш " + flash + " совпадает с файлом '" + e_.path_ + "' (" +
                               std::to_string(e_.readBackBytes_) + " байт)");
    e_.disconnectStep();
}

void DumpReceiver::storePart()
{
    if (e_.verifying_) {
        comparePart();
        return;
    }
    // Part n goes to n * 8 MiB whatever happened to the parts before it: a restore reads it
    // from there, so a failed part must leave its own place empty, not shift the later ones.
    e_.dumpWriter_.storePart(e_.mode_ == MODE_DUMP_NAND ? e_.nandPart_ : 0, e_.buffer_.data(), e_.size_);
    if (e_.mode_ == MODE_DUMP_NAND) {
        ++e_.nandPart_;
        e_.blockMap_.reset(kNandPartSize);
        e_.timeoutCount_ = 0;
        requestPart();
    } else {
        // The one part is the whole flash: the dump is saved before the board is let go.
        e_.goalReached_ = e_.dumpWriter_.end(true) || e_.goalReached_;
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
    uint32_t part = (reply.param1 - NAND_BASE) / kNandPartSize;
    e_.dumpWriter_.storeMask(int(part), reply.payload, kMaskSize);
}

void DumpReceiver::retry()
{
    if (!operationOf(e_.mode_).isDump()) {
        e_.fail("Неизвестный режим дампа 0x" + hex2(unsigned(e_.mode_)));
        e_.end();
        return;
    }
    e_.waitSlice(kReplyWaitMs);
    requestPart();
}

}  // namespace boardrecovery
