#include "boardrecovery/console/console_front_end.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "boardrecovery/console/console_log.h"
#include "boardrecovery/console/console_options.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"

namespace boardrecovery {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitImagesDiffer = 3;
constexpr int kExitSignalBase = 128;  // as the shell reports a program ended by a signal
// How often the status line shows the job's figures (it polls them; the job never waits).
constexpr int kStatusPollMs = 100;

// The signal that asked for the abort; 0 while none did.
std::atomic<int> interruptedBy{0};

void onInterrupt(int signalNumber)
{
    interruptedBy = signalNumber;
    // A second Ctrl-C or SIGTERM ends the program at once.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

bool askOnTerminal(std::string_view question)
{
    std::fprintf(stderr, "%.*s\n(да/нет) [нет]: ", int(question.size()), question.data());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "yes" || answer == "Y" || answer == "д" || answer == "да" ||
           answer == "Да";
}

}  // namespace

int runConsoleFrontEnd(int argc, char **argv)
{
    ConsoleOptions options = parseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
        std::fputs(consoleUsage(), stdout);
        return kExitOk;
    }
    for (const std::string &error : options.positional.errors)
        std::fprintf(stderr, "%s\n", error.c_str());
    if (!options.error.empty()) {
        std::fprintf(stderr, "boardrecovery: %s\n%s", options.error.c_str(), consoleUsage());
        return kExitUsage;
    }
    const CommandLine &line = options.positional;
    // Whatever was meant, a parameter nobody understood must not leave the board's address to
    // a default (or, worse, to 0.0.0.0, which is this machine).
    if (!line.unread.empty()) {
        std::fprintf(stderr,
                     "boardrecovery: '%s' is neither a board, an image (*.bin) nor a board address\n%s",
                     line.unread.front().c_str(), consoleUsage());
        return kExitUsage;
    }
    int mode = options.mode;
    if (modeNeedsFile(mode) && line.imagePath.empty()) {
        std::fprintf(stderr, "boardrecovery: mode %s needs an image or dump file (*.bin)\n",
                     std::string(modeName(mode)).c_str());
        return kExitUsage;
    }

    if (modeHasFormImageLimit(mode)) {
        if (FILE *image = std::fopen(line.imagePath.c_str(), "rb")) {
            std::fseek(image, 0, SEEK_END);
            long length = std::ftell(image);
            std::fclose(image);
            if (length > kFormImageLimit) {
                std::fprintf(stderr, "Слишком большой файл образа %ld, должен быть не более %lld байт!\n",
                             length, kFormImageLimit);
                return kExitError;
            }
        }
    }
    if (std::string_view question = modeConfirmation(mode); !question.empty() && !options.yes) {
        if (!isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "%.*s\nboardrecovery: not confirmed; answer on a terminal or give --yes\n",
                         int(question.size()), question.data());
            return kExitUsage;
        }
        if (!askOnTerminal(question)) {
            std::fprintf(stderr, "boardrecovery: cancelled\n");
            return kExitError;
        }
    }

    FlashJobSettings settings;
    settings.boardAddress = line.address.empty() ? boardDefaultAddress(line.board) : line.address;
    settings.localAddress = options.localAddress;
    settings.localPort = options.localPort;
    settings.boardPort = options.boardPort;
    settings.mode = mode;
    if (modeIsDump(mode)) {
        std::string dir = !options.dumpDir.empty() ? options.dumpDir
                          : !line.dumpDir.empty()  ? line.dumpDir
                                                   : "./";
        if (dir.back() != '/')
            dir += '/';
        settings.filePath = dir;
    } else {
        settings.filePath = line.imagePath;
    }
    if (line.address.empty())
        std::fprintf(stderr, "boardrecovery: %s, address %s (the model's default)\n", boardTitle(line.board),
                     settings.boardAddress.c_str());

    ConsoleLog log(stdout, isatty(STDOUT_FILENO));
    MainThreadQueue mainThread;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CFlashSM job(settings, log, mainThread);
    if (!job.resume()) {
        log.addLogLine(LOG_ERROR, "Не удалось запустить поток");
        return kExitError;
    }
    mainThread.serveUntil(
        [&] {
            if (interruptedBy && !job.terminated())
                job.terminate();
            log.showProgress(job.progress());
            return job.finished();
        },
        kStatusPollMs);
    job.waitFor();
    log.showProgress({});
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (int signalNumber = interruptedBy.load())
        return kExitSignalBase + signalNumber;
    if (log.errorLines() > 0)
        return kExitError;
    return job.imagesDiffer() ? kExitImagesDiffer : kExitOk;
}

}  // namespace boardrecovery
