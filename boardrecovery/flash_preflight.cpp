/*
 * Turns the operator's request into findings and job settings without contacting any board.
 * checkImage appends findings in a fixed order (missing file, oversized file, incomplete dump,
 * processor mismatch) and stops early when no file was chosen. preflight then copies the request
 * into FlashJobSettings, substituting the normalized dump directory in dump modes and dropping
 * verify where the mode has no read-back. startFlashJob only resumes an already built job and
 * reports a thread failure in board 0's log.
 */
#include "boardrecovery/flash_preflight.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "board_protocol/board_packet.h"
#include "boardrecovery/command_line.h"
#include "boardrecovery/image_processor.h"

namespace boardrecovery {
namespace {

// The length of a file that can be opened for reading; -1 otherwise (the engine then says why).
long long openableSize(const std::string &path)
{
    std::error_code ec;
    // The error_code overload does not throw; a missing path or a directory gives -1.
    if (!std::filesystem::is_regular_file(path, ec))
        return -1;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    long long size = -1;
    // fseeko and ftello take 64-bit offsets, so files past 2 GiB are measured; a failed seek
    // leaves -1.
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    std::fclose(file);
    return size;
}

std::string dumpDirectoryOf(const std::string &directory)
{
    // An empty directory becomes "./", and the slash is added only once: "dumps" gives "dumps/",
    // "dumps/" stays as is; the non-empty string keeps back() valid.
    std::string dir = directory.empty() ? std::string("./") : directory;
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

void checkImage(const FlashRequest &request, const FlashOperation &operation, Preflight &result)
{
    if (!operation.needsFile())
        return;
    // Without a path none of the later checks can run, so this is the only finding then.
    if (request.imagePath.empty()) {
        result.findings.push_back({PreflightFinding::MissingImage, "Не задан файл образа", {}});
        return;
    }
    if (operation.sizeLimit > 0) {
        const long long size = openableSize(request.imagePath);
        // An unopenable file's -1 never exceeds a positive limit, so it gets no finding here;
        // 900000 bytes against 851968 does.
        if (size > operation.sizeLimit)
            result.findings.push_back(
                {PreflightFinding::OversizedImage, oversizedImageText(size, operation.sizeLimit), {}});
    }
    for (RestoreProblem &problem : restoreProblems(request.imagePath, request.mode))
        result.findings.push_back(
            {PreflightFinding::IncompleteDump, std::move(problem.text), std::move(problem.ifRestored)});
    // The board tells its processor only once connected; what it told before is all there is
    // to warn with.
    const uint32_t named = processorMaskOf(request.imagePath);
    // A zero mask is taken as the name giving no processor, and modes without the gate skip the
    // check entirely.
    if (!operation.processorGate || named == 0)
        return;
    for (const std::string &given : request.boards) {
        const std::string board = boardAddressOf(given);
        // Keyed by boardAddressOf(given), the same key the job uses when it hands remembered types
        // to its sessions.
        const auto known = request.processorTypes.find(board);
        // A board with no remembered type, or type 0, is not judged; each mismatching board gets
        // its own finding.
        if (known == request.processorTypes.end() || known->second == 0 ||
            nameFitsProcessor(named, known->second))
            continue;
        // When processorName returns null, the parenthesised name is left out of the text.
        const char *processor = processorName(known->second);
        result.findings.push_back({PreflightFinding::ProcessorMismatch,
                                   "Тип процессора в названии образа не соответствует процессору платы " +
                                       board +
                                       (processor ? std::string(" (") + processor + ")" : std::string()),
                                   {}});
    }
}

}  // namespace

const PreflightFinding *Preflight::find(PreflightFinding::Kind kind) const
{
    // With several findings of a kind, the one added first is returned.
    for (const PreflightFinding &finding : findings)
        if (finding.kind == kind)
            return &finding;
    return nullptr;
}

std::string oversizedImageText(long long size, long long limit)
{
    return "Слишком большой файл образа " + std::to_string(size) + ", должен быть не более " +
           std::to_string(limit) + " байт!";
}

Preflight preflight(const FlashRequest &request)
{
    const FlashOperation &operation = operationOf(request.mode);
    Preflight result;
    checkImage(request, operation, result);
    // The view points into the constant operations table, so it stays valid after the request is
    // gone.
    result.confirmation = operation.confirmation;

    FlashJobSettings &settings = result.settings;
    settings.boards = request.boards;
    settings.localAddress = request.localAddress;
    settings.localPort = request.localPort;
    settings.boardPort = request.boardPort;
    settings.processorTypes = request.processorTypes;
    settings.mode = request.mode;
    settings.filePath = operation.isDump() ? dumpDirectoryOf(request.dumpDirectory) : request.imagePath;
    // Verify survives only when asked for and the mode has a read-back; asked on compare, it is
    // dropped.
    settings.verify = request.verify && operation.canVerify();
    settings.restoreIncomplete = request.restoreIncomplete;
    return result;
}

bool startFlashJob(CFlashSM &job, FlashJobOwner &owner)
{
    // resume also returns true when the thread is already running.
    if (job.resume())
        return true;
    owner.addLogLine(0, LOG_ERROR, "Не удалось запустить поток");
    return false;
}

}  // namespace boardrecovery
