/*
 * Reads an image file into memory for upload after checking, in order, that it exists and opens as
 * a regular file, that a NAND restore file is large enough, that the restore checks accept it and
 * that its size is within the image limits. Every refusal goes through fail_ and returns an empty
 * result. Extra hints, and restore problems allowed by restoreIncomplete, go to host_.log as
 * warnings. The owning handle closes the file on every return.
 */
#include "boardrecovery/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/restore_check.h"

namespace boardrecovery {
namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

std::optional<UploadImage> ImageLoader::load(const std::string &path, FlashMode mode, bool restoreIncomplete)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        fail_("Файл '" + path + "' не найден");
        return std::nullopt;
    }
    File file(std::filesystem::is_regular_file(path, ec) ? std::fopen(path.c_str(), "rb") : nullptr);
    if (!file) {
        fail_("Файл '" + path + "' не открывается");
        return std::nullopt;
    }
    std::fseek(file.get(), 0, SEEK_END);
    // A failed ftell gives -1, which is clamped to 0, so the checks below see an empty file.
    long long fileSize = std::max(0L, std::ftell(file.get()));
    std::fseek(file.get(), 0, SEEK_SET);

    UploadImage image;
    long long size = fileSize;
    if (mode == MODE_RESTORE_NAND) {
        if (fileSize < kMinNandRestoreSize) {
            fail_("Слишком маленький файл образа '" + path + "' " + std::to_string(fileSize) +
                  " байт для зашивки в NAND флеш, допустим образ не менее " +
                  std::to_string(kMinNandRestoreSize) + " байт");
            if (fileSize == kAm29Size)
                host_.log(LOG_WARNING,
                          "Скорее всего это образ для AM29 флеш, он не может быть зашит в NAND флеш");
            return std::nullopt;
        }
        // A NAND restore reads only the first kNandPartSize bytes. nandParts counts how many whole
        // parts the file holds, and integer division drops any remainder.
        size = kNandPartSize;
        image.nandParts = int(fileSize / kNandPartSize);
    }
    // Restore problems are reported before the size check. A refused restore skips the size check
    // entirely.
    if (!restoreAccepted(path, mode, restoreIncomplete) || !sizeFits(path, mode, size))
        return std::nullopt;
    try {
        image.bytes.assign(size_t(size), 0);
    } catch (const std::bad_alloc &) {
        fail_("Нет памяти для чтения образа");
        return std::nullopt;
    }
    if (std::fread(image.bytes.data(), 1, size_t(size), file.get()) != size_t(size)) {
        fail_("Ошибка чтения файла образа '" + path + "'");
        return std::nullopt;
    }
    return image;
}

bool ImageLoader::sizeFits(const std::string &path, FlashMode mode, long long size)
{
    if (size < kMinImageSize) {
        fail_("Файл '" + path + "' слишком мал для образа");
        return false;
    }
    if (size > kMaxTransfer) {
        fail_("Слишком большой файл образа '" + path + "' " + std::to_string(size) +
              " байт, допустимо не более " + std::to_string(kMaxTransfer) + " байт");
        // This is only a hint: an AM29 restore given a file shaped like a NAND image (at least the
        // NAND minimum and whole parts) also gets a warning.
        if (mode == MODE_RESTORE_AM29 && size >= kMinNandRestoreSize && size % kNandPartSize == 0)
            host_.log(LOG_WARNING,
                      "Скорее всего это образ для NAND флеш, он не может быть зашит в AM29 флеш");
        return false;
    }
    return true;
}

bool ImageLoader::restoreAccepted(const std::string &path, FlashMode mode, bool restoreIncomplete)
{
    std::vector<RestoreProblem> problems = restoreProblems(path, mode);
    for (const RestoreProblem &problem : problems) {
        if (restoreIncomplete)
            host_.log(LOG_WARNING, problem.text + problem.ifRestored);
        else
            fail_(problem.text);
    }
    // With restoreIncomplete each problem was only a warning, so the load goes on.
    if (problems.empty() || restoreIncomplete)
        return true;
    fail_("Восстановление из неполного дампа отменено");
    return false;
}

}  // namespace boardrecovery
