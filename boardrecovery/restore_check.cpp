/*
 * Lists the reasons a dump file may not be restorable as it is, for restore operations only. An
 * incomplete-dump marker or name gives one problem; for NAND targets the ".bad" file beside the
 * dump is also checked, whether missing or shorter than one mask per whole part of the dump.
 */
#include "boardrecovery/restore_check.h"

#include <filesystem>

#include "board_protocol/board_packet.h"
#include "boardrecovery/dump_file.h"
#include "boardrecovery/dump_marker.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
namespace {

// -1 when the file is missing or cannot be measured.
long long sizeOf(const std::string &path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // A negative value cannot be a real size, so restoreProblems can tell a missing .bad from a
    // short one.
    return ec ? -1 : (long long)size;
}

}  // namespace

std::vector<RestoreProblem> restoreProblems(const std::string &path, FlashMode mode)
{
    std::vector<RestoreProblem> problems;
    const FlashOperation &restore = operationOf(mode);
    if (restore.file != FileNeed::DumpFile)
        return problems;
    std::optional<DumpMarker> marker = readDumpMarker(dumpMarkerPath(path));
    if (marker || namedIncomplete(path))
        problems.push_back({"Дамп '" + path + "' неполон: " +
                                (marker ? marker->describe() : std::string("дамп не был сохранён до конца")),
                            ", недостающее будет записано во флеш таким, каким оно есть в файле"});
    if (restore.target == FlashTarget::Nand) {
        // Only whole parts count, and a missing dump (-1) counts as 0; e.g. a file 2.5 parts long
        // gives 2.
        long long parts = std::max(0LL, sizeOf(path)) / kNandPartSize;
        std::string bad = badBlockPath(path);
        long long badSize = sizeOf(bad);
        // A missing file is reported on its own; with zero parts any existing .bad is long enough.
        if (badSize < 0)
            problems.push_back({"Отсутствует файл описания BAD-блоков '" + bad + "'",
                                ", будет считаться, что флеш NAND не содержит BAD-блоков"});
        else if (badSize < parts * kMaskSize)
            // Every part that is written takes its mask from here, not only the first one.
            problems.push_back({"Слишком маленький файл описания BAD-блоков '" + bad + "' " +
                                    std::to_string(badSize) + " байт, должен быть не менее " +
                                    std::to_string(parts * kMaskSize) + " байт",
                                ", неописанные блоки будут считаться нормальными"});
    }
    return problems;
}

}  // namespace boardrecovery
