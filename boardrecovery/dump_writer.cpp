#include "boardrecovery/dump_writer.h"

#include <algorithm>

#include "boardrecovery/dump_file.h"

namespace boardrecovery {
namespace {

std::string errorCode(int error)
{
    return " (код ошибки:" + std::to_string(error) + ")";
}

}  // namespace

void DumpWriter::begin(const std::string &finalPath, bool nand)
{
    active_ = true;
    finalPath_ = finalPath;
    workingPath_ = incompleteDumpPath(finalPath);
    maskPath_ = badBlockPath(workingPath_);
    markerPath_ = dumpMarkerPath(workingPath_);
    marker_ = DumpMarker{};
    marker_.nand = nand;
    dataCreated_ = false;
    maskCreated_ = false;
    markerMade_ = false;
    writeMarker();
}

void DumpWriter::fileError(const std::string &text, int error)
{
    fail_(text + errorCode(error));
}

// Rewritten in place rather than replaced through a temporary file: a kill at any moment then
// leaves no stray file, and the marker, whose presence is what says "incomplete", is never
// absent; a cut rewrite can only make it name fewer parts as stored.
void DumpWriter::writeMarker()
{
    std::string text = formatDumpMarker(marker_);
    FileWrite write =
        writeAtOffset(markerPath_, true, 0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    int error = write.synced ? 0 : write.error;
    if (error == 0 && !markerMade_) {
        error = syncDirectoryOf(markerPath_);
        markerMade_ = error == 0;
    }
    if (error != 0)
        fileError("Не удалось записать файл описания неполного дампа " + markerPath_, error);
}

void DumpWriter::storePart(int part, const uint8_t *bytes, size_t size)
{
    marker_.partsRead = std::max(marker_.partsRead, part + 1);
    FileWrite write = writeAtOffset(workingPath_, !dataCreated_, uint64_t(part) * size, bytes, size);
    dataCreated_ = dataCreated_ || write.opened;
    if (!write.opened) {
        fail_("Не удалось открыть файл для записи дампа " + workingPath_);
    } else if (write.written != size) {
        fail_("Не удалось записать дамп в файл " + workingPath_ + "( функция записи вернула " +
              std::to_string(write.written) + ", записывалось " + std::to_string(size) + " байт)");
    } else if (!write.synced) {
        fileError("Не удалось сохранить на диске дамп в файле " + workingPath_, write.error);
    } else {
        marker_.partsStored.insert(part);
        host_.log(LOG_INFO, "Дамп удачно записан в файл " + workingPath_);
    }
    writeMarker();
}

void DumpWriter::storeMask(int part, const uint8_t *mask, size_t size)
{
    // The board sends a part's mask before or after its data, so any part's mask may be the
    // first: the first one of this dump creates the file, the others never truncate it.
    FileWrite write = writeAtOffset(maskPath_, !maskCreated_, uint64_t(part) * size, mask, size);
    maskCreated_ = maskCreated_ || write.opened;
    if (!write.opened) {
        fail_("Не удалось открыть файл для записи маски BAD-блоков " + maskPath_);
    } else if (write.written != size) {
        fail_("Не удалось записать маску BAD-блоков в файл " + maskPath_ + "( функция записи вернула " +
              std::to_string(write.written) + ", записывалось " + std::to_string(size) + " байт)");
    } else if (!write.synced) {
        fileError("Не удалось сохранить на диске маску BAD-блоков в файле " + maskPath_, write.error);
    } else {
        marker_.masksStored.insert(part);
        host_.log(LOG_INFO, "Маска BAD-блоков удачно записана в файл " + maskPath_);
    }
    writeMarker();
}

bool DumpWriter::commit()
{
    if (marker_.nand) {
        if (int error = renameDurably(maskPath_, badBlockPath(finalPath_))) {
            fileError("Не удалось переименовать файл " + maskPath_ + " в " + badBlockPath(finalPath_), error);
            return false;
        }
    }
    if (int error = renameDurably(workingPath_, finalPath_)) {
        fileError("Не удалось переименовать файл " + workingPath_ + " в " + finalPath_, error);
        return false;
    }
    host_.log(LOG_INFO, "Дамп полностью сохранён в файл " + finalPath_);
    // The final name is what counts; a marker left behind describes a file that is gone.
    if (int error = removeDurably(markerPath_))
        fileError("Не удалось удалить файл " + markerPath_, error);
    return true;
}

bool DumpWriter::end(bool finished)
{
    if (!active_)
        return false;
    active_ = false;
    marker_.finished = finished;
    bool whole = finished && marker_.missingParts().empty() && marker_.missingMasks().empty();
    if (whole && commit())
        return true;
    if (!dataCreated_ && !maskCreated_) {
        // Nothing of the flash was stored: nothing to salvage, nor a marker to keep for it.
        if (int error = removeDurably(markerPath_))
            fileError("Не удалось удалить файл " + markerPath_, error);
        return false;
    }
    writeMarker();
    fail_(std::string("Дамп ") + (marker_.nand ? "NAND" : "AM29") + " неполон: " + marker_.describe() +
          "; он сохранён под именем " + workingPath_ + ", недостающее перечислено в файле " + markerPath_);
    return false;
}

}  // namespace boardrecovery
