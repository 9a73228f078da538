/*
 * Runs one operation against a board over datagrams: start or startVerify resets the state in
 * begin, prepares the dump or loads the file, and sends the connect request. onReply decodes each
 * reply, handles errors, disconnects and collision reports in any phase, then dispatches by phase_
 * through connect, upload start, upload, the operation's command and disconnect. onDeadline
 * answers each expired wait by re-sending the phase's request until kPhaseAttempts is used up.
 * Dump modes are handed to dump_, which reports back through reached. phase_, timeoutCount_,
 * blockMap_, buffer_ and size_ are shared by all these steps, and end() closes every path.
 */
#include "boardrecovery/flash_engine.h"

#include <algorithm>
#include <optional>

#include "board_protocol/board_result_text.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/image_loader.h"
#include "boardrecovery/image_processor.h"

namespace boardrecovery {
namespace {

// Phases without a text here, idle and dump among them, get nullptr, and unexpected() then builds
// a line with the phase in hex.
const char *unexpectedText(FlashPhase phase)
{
    switch (phase) {
    case PHASE_CONNECT:
        return "Неизвестный ответ в фазе ожидания соединения";
    case PHASE_UPLOAD_START:
        return "Неизвестный ответ в фазе ожидания начала загрузки";
    case PHASE_UPLOAD:
        return "Неизвестный ответ в фазе загрузки образа";
    case PHASE_OPERATION:
        return "Неизвестный ответ в фазе ожидания записи или сравнения";
    case PHASE_DISCONNECT:
        return "Неизвестный ответ в фазе ожидания разъединения";
    default:
        return nullptr;
    }
}

std::string versionGateText(uint32_t version)
{
    return "Данная функция поддерживается начальными загрузчиками версии не ниже " + versionText(version);
}

}  // namespace

// Only the commands named in the switch get a log line; data blocks, masks and dump requests go
// out silently. An oversized payload is cut to kMaxPayload rather than refused, so the board gets
// only its first kMaxPayload bytes.
void FlashEngine::sendRequest(uint8_t command, uint32_t param1, uint32_t param2, const uint8_t *payload,
                              size_t payloadSize)
{
    std::string line;
    switch (command) {
    case CMD_CONNECT:
        line = "--> Запрос аварийного загрузчика...";
        break;
    case CMD_START_UPLOAD:
        line = "--> Начало закачки образа в плату...";
        break;
    case CMD_WRITE_IMAGE:
        line = "--> Команда на запись образа в плату...";
        break;
    case CMD_DISCONNECT:
        line = "--> Команда на разъединение...";
        break;
    case CMD_COMPARE_IMAGE:
        line = "--> Команда на сравнение с образом в плате...";
        break;
    case CMD_START_IMAGE:
        line = "--> Команда на старт образа...";
        break;
    case CMD_ERASE:
        line = operation().target == FlashTarget::Am29 ? "--> Команда на стирание флеш AM29..."
               : operation().target == FlashTarget::Nand ? "--> Команда на стирание флеш NAND..."
                                                         : "--> Команда на стирание...";
        break;
    case CMD_RESTART:
        line = "--> Команда на рестарт платы...";
        break;
    default:
        break;
    }
    if (!line.empty())
        host_.log(LOG_INFO, line);
    if (payloadSize > kMaxPayload) {
        host_.log(LOG_WARNING, "Попытка отослать большой блок данных, размер блока уменьшен до " +
                                   std::to_string(kMaxPayload) + " байт");
        payloadSize = kMaxPayload;
    }
    std::vector<uint8_t> packet = encodePacket(command, 0, param1, param2, payload, payloadSize);
    host_.send(packet.data(), packet.size());
}

// Tells the host that a phase wait starts, then arms its first slice.
void FlashEngine::wait(uint32_t ms)
{
    host_.phaseWait(ms);
    waitSlice(ms);
}

// remainingWait_ keeps the whole wait while the deadline covers at most one slice. With a 1000 ms
// slice, a 2500 ms wait fires at 1000 and re-arms 1500, fires again and re-arms 500, and only that
// last expiry counts as a timeout.
void FlashEngine::waitSlice(uint32_t ms)
{
    remainingWait_ = ms;
    host_.setDeadline(std::min(ms, kWaitSliceMs));
}

// dump_.end comes first so that the dump's files get their final name or keep their marker before
// the engine goes idle. The deadline is cleared so no late onDeadline arrives, and the buffer's
// memory is released before the host is told.
void FlashEngine::end()
{
    dump_.end();
    host_.clearDeadline();
    phase_ = PHASE_IDLE;
    reportProgress(FlashProgress::Upload);
    buffer_.clear();
    buffer_.shrink_to_fit();
    size_ = 0;
    host_.finish();
}

// timeoutCount_ is reset so that the disconnect gets its own retries, whatever the earlier phase
// used up.
void FlashEngine::disconnectStep()
{
    sendRequest(CMD_DISCONNECT);
    timeoutCount_ = 0;
    wait(kReplyWaitMs);
    phase_ = PHASE_DISCONNECT;
    reportProgress(FlashProgress::Upload);
}

// The image or dump file an upload sends; the processors its name is for gate the operation.
bool FlashEngine::loadFile(const std::string &path)
{
    // The mask comes from the file name alone; gatesPass checks it against the board's processor
    // after connect.
    processorMask_ = processorMaskOf(path);
    ImageLoader loader(host_, [this](const std::string &text) { fail(text); });
    std::optional<UploadImage> image = loader.load(path, mode_, restoreIncomplete_);
    if (!image)
        return false;
    buffer_ = std::move(image->bytes);
    size_ = uint32_t(buffer_.size());
    nandParts_ = image->nandParts;
    return true;
}

bool FlashEngine::start(const std::string &path, FlashMode mode)
{
    // verifying_ must be set before begin, which passes it to dump_.prepare and to the progress
    // reports.
    verifying_ = false;
    return begin(path, mode);
}

bool FlashEngine::startVerify(const std::string &path, FlashMode writtenMode)
{
    verifying_ = true;
    // A written mode without a read-back mode fails here and ends without contacting the board.
    if (std::optional<FlashMode> readBack = operationOf(writtenMode).readBack)
        return begin(path, *readBack);
    fail("Проверка невозможна: режим " + std::string(operationOf(writtenMode).name) +
         " не записывает ничего, что можно прочитать из платы");
    end();
    return false;
}

bool FlashEngine::begin(const std::string &path, FlashMode mode)
{
    // Every field of the previous operation is reset before anything can fail, so that end() and
    // the verdict describe only this operation.
    mode_ = mode;
    phase_ = PHASE_IDLE;
    buffer_.clear();
    size_ = 0;
    nandPart_ = 0;
    nandParts_ = 1;
    processorMask_ = 0;
    path_ = path;
    dump_.reset();
    imagesDiffer_ = false;
    goalReached_ = false;
    verdict_ = Verdict::Unknown;
    timeoutText_.clear();
    failureText_.clear();

    bool ok = true;
    const FlashOperation &op = operation();
    // Modes that neither dump nor need a file (erase, restart, test) load nothing, and size_ stays
    // 0.
    if (op.isDump()) {
        ok = dump_.prepare(path, op.target == FlashTarget::Nand, verifying_);
    } else if (op.needsFile()) {
        ok = loadFile(path);
    }
    if (!ok) {
        end();
        return false;
    }
    // The map is sized after the load so that it covers exactly the image's blocks.
    blockMap_.reset(size_);
    sendRequest(CMD_CONNECT);
    timeoutCount_ = 0;
    wait(kReplyWaitMs);
    phase_ = PHASE_CONNECT;
    return true;
}

void FlashEngine::unexpected(const BoardPacket &reply)
{
    const char *text = unexpectedText(phase_);
    std::string line = text ? text : "Неизвестный ответ в неизвестной фазе 0x" + hex2(phase_);
    host_.log(LOG_ERROR, line + " 0x" + hex2(reply.command) + " 0x" + hex2(reply.status));
}

void FlashEngine::onReply(const uint8_t *datagram, size_t size)
{
    // Error replies are only logged: the phase and its wait stay, so the deadline still decides
    // whether to retry.
    BoardPacket reply = decodePacket(datagram, size);
    switch (reply.command) {
    case REPLY_ERROR:
        host_.log(LOG_ERROR, "<-- Ошибка: " + resultText(reply, processorType_));
        return;
    case REPLY_DISCONNECT:
        // A disconnect ends the operation in any phase. In a NAND dump, "bad dump parameters" is
        // the normal end only when flashReadToEnd accepts it.
        if (reply.status == STATUS_OK)
            host_.log(LOG_INFO, "<-- Разъединение");
        else if (reply.status == STATUS_BAD_DUMP_PARAMS && mode_ == MODE_DUMP_NAND &&
                 dump_.flashReadToEnd(phase_ == PHASE_DUMP)) {
            host_.log(LOG_INFO, "<-- Разъединение: NAND флеш прочитана полностью");
            goalReached_ = true;
        } else if (goalReached_) {
            // What was asked is done; the board only closes the conversation its own way.
            host_.log(LOG_ERROR, "<-- Разъединение: " + resultText(reply, processorType_));
        } else {
            fail("<-- Разъединение: " + resultText(reply, processorType_));
        }
        end();
        return;
    case REPLY_COLLISIONS:
        // Collisions are reported only; the conversation goes on.
        host_.log(LOG_WARNING, "<-- Обнаружено коллизий: " + std::to_string(reply.param1));
        return;
    default:
        break;
    }
    switch (phase_) {
    case PHASE_CONNECT:
        if (reply.command == REPLY_CONNECT)
            onConnectReply(reply);
        else
            unexpected(reply);
        return;
    case PHASE_UPLOAD_START:
        if (reply.command == REPLY_START_UPLOAD)
            onUploadStartReply(reply);
        else
            unexpected(reply);
        return;
    case PHASE_UPLOAD:
        onUploadReply(reply);
        return;
    case PHASE_OPERATION:
        onOperationReply(reply);
        return;
    case PHASE_DISCONNECT:
        unexpected(reply);
        return;
    case PHASE_DUMP:
        // In the dump phase a read-back ignores masks, and a mask outside a NAND dump is
        // unexpected.
        if (reply.command == REPLY_DUMP_DATA && !operation().isDump())
            host_.log(LOG_ERROR, "Внутренняя ошибка: Неизвестный режим дампа");
        else if (reply.command == REPLY_DUMP_DATA)
            dump_.onDumpData(reply);
        else if (reply.command == REPLY_DUMP_MASK && mode_ == MODE_DUMP_NAND && verifying_)
            return;  // a read-back compares the data; the mask stays the board's
        else if (reply.command == REPLY_DUMP_MASK && mode_ == MODE_DUMP_NAND)
            dump_.onDumpMask(reply);
        else
            unexpected(reply);
        return;
    default:
        fail("<-- Ответ 0x" + hex2(reply.command) + " в неизвестной фазе 0x" + hex2(phase_));
        end();
        return;
    }
}

void FlashEngine::onConnectReply(const BoardPacket &reply)
{
    std::string line = "<-- Ответил аварийный загрузчик версии " + versionText(reply.param1);
    if (uint32_t board = boardNumberOf(reply.param2))
        line += " (плата " + std::to_string(board) + ")";
    // processorType_ changes only when the code names a known processor; otherwise it keeps its
    // earlier value.
    if (const char *name = processorName(processorCodeOf(reply.param2))) {
        line += std::string(" (") + name + ")";
        processorType_ = processorCodeOf(reply.param2);
    }
    host_.log(LOG_INFO, line);
    timeoutCount_ = 0;
    // When a gate fails the board is still told to disconnect, and its reply in the disconnect
    // phase is what ends the operation.
    if (!gatesPass(reply)) {
        sendRequest(CMD_DISCONNECT);
        wait(kReplyWaitMs);
        phase_ = PHASE_DISCONNECT;
        return;
    }
    switch (mode_) {
    case MODE_DUMP_AM29:
    case MODE_DUMP_NAND:
        // dump_.begin asks for the first part; the dump phase then runs on dump_'s callbacks.
        phase_ = PHASE_DUMP;
        dump_.begin(processorType_);
        break;
    case MODE_ERASE_AM29:
    case MODE_ERASE_NAND:
        sendRequest(CMD_ERASE,
                    operation().target == FlashTarget::Am29 ? am29Base(processorType_) : NAND_BASE);
        wait(operation().waitMs);
        phase_ = PHASE_OPERATION;
        break;
    case MODE_RESTART:
        sendRequest(CMD_RESTART);
        wait(operation().waitMs);
        phase_ = PHASE_OPERATION;
        break;
    case MODE_TEST_CONNECTION:
        goalReached_ = true;
        disconnectStep();
        break;
    default:
        // Every mode not listed uploads a file: the board is told the image size first.
        sendRequest(CMD_START_UPLOAD, size_);
        wait(kReplyWaitMs);
        phase_ = PHASE_UPLOAD_START;
        break;
    }
}

// The processor check runs only when the board reports a processor code and the operation has a
// processor gate.
bool FlashEngine::gatesPass(const BoardPacket &reply)
{
    uint32_t version = reply.param1;
    const FlashOperation &op = operation();
    if (processorCodeOf(reply.param2) && op.processorGate &&
        !nameFitsProcessor(processorMask_, processorType_)) {
        fail("Тип процессора в названии образа не соответствует процессору платы");
        return false;
    }
    if (version < op.minMonitorVersion) {
        fail(versionGateText(op.minMonitorVersion));
        return false;
    }
    return true;
}

void FlashEngine::onUploadStartReply(const BoardPacket &reply)
{
    // The deadline is cleared here because sendPendingBlocks arms its own upload wait.
    host_.clearDeadline();
    // The board echoes the size it understood; on a mismatch the disconnect is sent and the
    // operation ends without waiting for the board's answer.
    if (reply.param1 != size_) {
        fail("Размер образа воспринят платой неверно " + std::to_string(reply.param1) + " передавалось " +
             std::to_string(size_) + " байт");
        sendRequest(CMD_DISCONNECT);
        end();
        return;
    }
    timeoutCount_ = 0;
    phase_ = PHASE_UPLOAD;
    reportProgress(FlashProgress::Upload);
    sendPendingBlocks();
}

// Sends only the blocks not yet acknowledged, so a retry after a timeout resends just the missing
// ones. With 1 KiB blocks, 2500 bytes make 3 blocks, the last of them 452 bytes (2500 - 2048).
void FlashEngine::sendPendingBlocks()
{
    host_.log(LOG_INFO, "--> Закачка данных...");
    // Processor types 2 and 3 ask host_.pace only after every kBlocksPerPause blocks; the others
    // ask after each block. A false from pace ends the pass early.
    bool pacedByEight = processorType_ == 2 || processorType_ == 3;
    uint32_t count = 0;
    uint32_t blocks = BlockMap::blocksFor(size_);
    for (uint32_t k = 0; k < blocks; ++k) {
        if (blockMap_.isSet(k))
            continue;
        uint32_t offset = k * BlockMap::kBlockSize;
        sendRequest(CMD_DATA_BLOCK, offset, 0, buffer_.data() + offset,
                    std::min(BlockMap::kBlockSize, size_ - offset));
        ++count;
        reportProgress(FlashProgress::Upload, count);
        if (count % kProgressLineBlocks == 0)
            host_.log(LOG_INFO, "--> Отослано " + std::to_string(count) + " кб...");
        if ((!pacedByEight || count % kBlocksPerPause == 0) && !host_.pace())
            break;
    }
    // Gives the final count unless the last periodic line already showed it.
    if (count % kProgressLineBlocks != 0)
        host_.log(LOG_INFO, "--> Отослано " + std::to_string(count) + " кб");
    // The acknowledgements of this pass are awaited for up to kUploadWaitMs.
    wait(kUploadWaitMs);
}

// While blocks go out, the blocks sent so far in this pass count as done: their
// acknowledgements are read only after the pass.
void FlashEngine::reportProgress(FlashProgress::Kind kind, uint32_t sentThisPass)
{
    const bool dump = operation().isDump();
    const BlockMap &blocks = dump ? dump_.blocks() : blockMap_;
    // Only the upload and dump phases are reported as active transfers.
    bool active = phase_ == PHASE_UPLOAD || phase_ == PHASE_DUMP;
    uint32_t done = std::min(blocks.doneCount() + sentThisPass, blocks.blockCount());
    FlashProgress progress{kind,  done, blocks.blockCount(), nandPart(), dump ? dump_.parts() : nandParts_,
                           active};
    progress.verifying = verifying_;
    host_.progress(progress);
}

void FlashEngine::onUploadReply(const BoardPacket &reply)
{
    if (reply.command == REPLY_IMAGE_CHECK) {
        onImageCheck(reply);
        return;
    }
    if (reply.command != REPLY_DATA_BLOCK) {
        unexpected(reply);
        return;
    }
    // An offset must lie inside the image and on a block boundary; any other acknowledgement is
    // logged and dropped.
    if (reply.param1 >= size_ || reply.param1 % BlockMap::kBlockSize != 0) {
        host_.log(LOG_ERROR, "Неверное смещение " + std::to_string(reply.param1) +
                                 " байт, подтверждение проигнорировано");
        return;
    }
    blockMap_.set(reply.param1 / BlockMap::kBlockSize);
    // Each accepted acknowledgement re-arms the wait, so a timeout means silence since the last
    // one rather than since the pass.
    wait(kUploadWaitMs);
    reportProgress(FlashProgress::Upload);
    if (blockMap_.complete()) {
        timeoutCount_ = 0;
        commandStep();
    }
}

// An image check can arrive while uploading or while waiting for the operation. In the upload
// phase it starts the command; in the operation phase it does not repeat it.
void FlashEngine::onImageCheck(const BoardPacket &reply)
{
    if (reply.status != STATUS_OK) {
        fail("<-- Ошибка при проверке образа: " + resultText(reply, processorType_));
        end();
        return;
    }
    host_.log(LOG_INFO, "<-- Образ корректен");
    if (phase_ != PHASE_OPERATION) {
        timeoutCount_ = 0;
        commandStep();
    }
}

void FlashEngine::sendNandMask()
{
    // Zero-initialised, so a mask the .bad file does not hold, wholly or partly, goes out as
    // zeros.
    uint8_t mask[kMaskSize] = {};
    readAtOffset(badBlockPath(path_), uint64_t(nandPart_) * kMaskSize, mask, sizeof mask);
    // Part 2, for example, is written at NAND_BASE + 2 * kNandPartSize.
    uint32_t address = NAND_BASE + uint32_t(nandPart_) * kNandPartSize;
    for (int i = 0; i < kMaskSends; ++i)
        sendRequest(CMD_BAD_BLOCK_MASK, address, size_, mask, sizeof mask);
    sendRequest(CMD_WRITE_DUMP, size_, address);
}

// onDeadline repeats this step in the operation phase; the "uploaded" line is logged only on the
// first attempt, when timeoutCount_ is still 0.
void FlashEngine::commandStep()
{
    if (timeoutCount_ == 0) {
        host_.log(LOG_INFO, mode_ == MODE_RESTORE_NAND
                                ? "NAND данные (часть " + std::to_string(nandPart_) + ") удачно закачаны"
                                : std::string("Данные удачно закачаны"));
    }
    switch (mode_) {
    case MODE_COMPARE:
        wait(operation().waitMs);
        sendRequest(CMD_COMPARE_IMAGE, size_);
        break;
    case MODE_WRITE_IMAGE:
        wait(operation().waitMs);
        sendRequest(CMD_WRITE_IMAGE, size_);
        break;
    case MODE_RESTORE_AM29:
        wait(operation().waitMs);
        sendRequest(CMD_WRITE_DUMP, size_, am29Base(processorType_));
        break;
    case MODE_RESTORE_NAND:
        wait(operation().waitMs);
        sendNandMask();
        break;
    case MODE_START_IMAGE:
        wait(operation().waitMs);
        sendRequest(CMD_START_IMAGE, size_);
        break;
    default:
        // Modes without an upload never get here; should one, it still ends by itself.
        disconnectStep();
        return;
    }
    phase_ = PHASE_OPERATION;
    // The transfer is over; what is left to show is the wait for the board's answer.
    reportProgress(FlashProgress::Upload);
}

void FlashEngine::onOperationReply(const BoardPacket &reply)
{
    bool ok = reply.status == STATUS_OK;
    auto failed = [&](const char *prefix) { fail(prefix + resultText(reply, processorType_)); };
    // Only the reply to the mode's own command completes it.
    auto reached = [&](FlashMode mode) { goalReached_ = goalReached_ || mode_ == mode; };
    switch (reply.command) {
    case REPLY_WRITE_IMAGE:
        if (ok) {
            host_.log(LOG_INFO, "<-- Образ удачно записан");
            reached(MODE_WRITE_IMAGE);
        } else {
            failed("<-- Ошибка записи образа: ");
        }
        break;
    case REPLY_COMPARE_IMAGE:
        // Differing images are a verdict, not a failure, so fail() is not called.
        imagesDiffer_ = !ok;
        reached(MODE_COMPARE);
        verdict_ = ok ? Verdict::Same : Verdict::Differs;
        ok ? host_.log(LOG_INFO, "<-- Образ в плате и закачанный совпадают")
           : host_.log(LOG_WARNING, "<-- Образ в плате и закачанный отличаются");
        break;
    case REPLY_START_IMAGE:
        if (ok) {
            host_.log(LOG_INFO, "<-- Образ в плате стартует");
            reached(MODE_START_IMAGE);
        } else {
            failed("<-- Невозможно стартовать образ: ");
        }
        break;
    case REPLY_WRITE_DUMP:
        // A written NAND part leads to the next part instead of a disconnect.
        if (ok && mode_ == MODE_RESTORE_NAND) {
            onWriteDumpDone();
            return;
        }
        if (ok) {
            host_.log(LOG_INFO, "<-- Образ AM29 удачно записан во флеш");
            reached(MODE_RESTORE_AM29);
        } else {
            failed("<-- Ошибка записи образа: ");
        }
        break;
    case REPLY_ERASE:
        if (!ok)
            failed("<-- Ошибка стирания флеш: ");
        else if (mode_ == MODE_ERASE_AM29 || mode_ == MODE_ERASE_NAND) {
            host_.log(LOG_INFO, mode_ == MODE_ERASE_AM29 ? "<-- Флеш AM29 удачно стерта"
                                                         : "<-- Флеш NAND удачно стерта");
            goalReached_ = true;
        } else {
            // A successful erase outside the erase modes counts as a failure.
            fail("<-- Флеш ????? удачно стерта");
        }
        break;
    case REPLY_RESTART:
        if (ok) {
            host_.log(LOG_INFO, "<-- Плата рестартует");
            reached(MODE_RESTART);
        } else {
            failed("<-- Невозможно рестартовать плату: ");
        }
        break;
    case REPLY_IMAGE_CHECK:
        onImageCheck(reply);
        return;
    default:
        unexpected(reply);
        return;
    }
    // Every handled reply above ends the conversation; unexpected replies and image checks keep
    // the current wait.
    disconnectStep();
}

void FlashEngine::onWriteDumpDone()
{
    host_.log(LOG_INFO, "<-- Образ NAND (часть " + std::to_string(nandPart_) + ") удачно записан во флеш");
    ++nandPart_;
    // Reads the next part over the start of buffer_. With a three-part file (nandParts_ 3), after
    // part 2 is written nandPart_ becomes 3 and a short read is the normal end; after part 1 a
    // short read fails, because 2 < 3.
    size_t read = readAtOffset(path_, uint64_t(nandPart_) * kNandPartSize, buffer_.data(), kNandPartSize);
    if (read != kNandPartSize) {
        // A part the file held at the start that can no longer be read is not the normal end:
        // without this line a half-restored NAND would look like a finished operation.
        if (nandPart_ < nandParts_)
            fail("Ошибка чтения файла образа '" + path_ + "'");
        else
            goalReached_ = true;
        disconnectStep();
        return;
    }
    // Each further part is a fresh upload of exactly kNandPartSize bytes, with its own map and
    // size.
    blockMap_.reset(kNandPartSize);
    size_ = kNandPartSize;
    sendRequest(CMD_START_UPLOAD, kNandPartSize);
    timeoutCount_ = 0;
    wait(kReplyWaitMs);
    phase_ = PHASE_UPLOAD_START;
}

void FlashEngine::onDeadline()
{
    // An expiry with more than one slice left only re-arms the deadline with the remainder; it is
    // neither a timeout nor a retry.
    if (remainingWait_ > kWaitSliceMs) {
        host_.log(LOG_INFO, "Ждем...");
        waitSlice(remainingWait_ - kWaitSliceMs);
        return;
    }
    remainingWait_ = 0;
    ++timeoutCount_;
    // Relies on the phases from CONNECT to DUMP being consecutive; idle and anything outside that
    // range end the operation.
    if (phase_ < PHASE_CONNECT || phase_ > PHASE_DUMP) {
        fail("Таймаут в неизвестной фазе 0x" + hex2(phase_));
        end();
        return;
    }
    // The first request plus kPhaseAttempts resends: with 3 attempts, expiries 1 to 3 resend and
    // the fourth fails.
    if (timeoutCount_ > kPhaseAttempts) {
        timeoutFailure();
        return;
    }
    switch (phase_) {
    case PHASE_CONNECT:
        sendRequest(CMD_CONNECT);
        wait(kReplyWaitMs);
        break;
    case PHASE_UPLOAD_START:
        sendRequest(CMD_START_UPLOAD, size_);
        wait(kReplyWaitMs);
        break;
    case PHASE_UPLOAD:
        sendPendingBlocks();
        break;
    case PHASE_OPERATION:
        if (operation().file == FileNeed::None) {
            // Erase and restart are not repeated: the board's silence is their result, and the
            // disconnect step (with its own wait and retries) ends the operation by itself.
            logTimeout(std::string(operation().timeoutText));
            disconnectStep();
        } else {
            // Operations that need a file repeat their command; commandStep skips its log line
            // because timeoutCount_ is now above 0.
            commandStep();
        }
        break;
    case PHASE_DISCONNECT:
        sendRequest(CMD_DISCONNECT);
        wait(kReplyWaitMs);
        break;
    case PHASE_DUMP:
        if (!operation().isDump()) {
            fail("Неизвестный режим дампа 0x" + hex2(unsigned(mode_)));
            end();
            return;
        }
        // The dump receiver decides what to ask for again.
        dump_.retry();
        break;
    default:
        break;
    }
}

// Unknown means a dump was saved whole: the goal is reached and any earlier verdict is kept. Same
// or Differs sets both verdict_ and imagesDiffer_.
void FlashEngine::reached(CompareVerdict verdict)
{
    goalReached_ = true;
    if (verdict == Verdict::Unknown)
        return;
    verdict_ = verdict;
    imagesDiffer_ = verdict == Verdict::Differs;
}

// Reports the dump's part in dump modes and the restore's NAND part otherwise.
int FlashEngine::nandPart() const
{
    return operation().isDump() ? dump_.part() : nandPart_;
}

// Only the first timeout text is kept for the result; later ones are logged only.
void FlashEngine::logTimeout(const std::string &text)
{
    if (timeoutText_.empty())
        timeoutText_ = text;
    host_.log(LOG_ERROR, text);
}

// The first failure text is kept as the cause; later ones are only logged.
void FlashEngine::fail(const std::string &text)
{
    if (failureText_.empty())
        failureText_ = text;
    host_.log(LOG_ERROR, text);
}

// Only the dump phase sends a disconnect before ending; the other phases end without telling the
// board.
void FlashEngine::timeoutFailure()
{
    switch (phase_) {
    case PHASE_CONNECT:
        logTimeout("Таймаут в фазе ожидания соединения");
        break;
    case PHASE_UPLOAD_START:
        logTimeout("Таймаут в фазе начала закачки образа");
        break;
    case PHASE_UPLOAD:
        logTimeout("Таймаут в фазе закачки образа");
        break;
    case PHASE_OPERATION:
        logTimeout(std::string(operation().timeoutText));
        break;
    case PHASE_DISCONNECT:
        logTimeout("Таймаут в фазе разъединения");
        break;
    default:
        logTimeout("Таймаут в фазе чтения дампа");
        sendRequest(CMD_DISCONNECT);
        break;
    }
    end();
}

// The disconnect is sent once and its reply is not awaited: end() follows at once.
void FlashEngine::abort()
{
    host_.log(LOG_WARNING, "Операция прервана оператором");
    sendRequest(CMD_DISCONNECT);
    end();
}

}  // namespace boardrecovery
