#include "boardrecovery/console/console_front_end.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "boardrecovery/console/console_json_log.h"
#include "boardrecovery/console/console_log.h"
#include "boardrecovery/console/console_options.h"
#include "boardrecovery/console/console_summary.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"
#include "boardrecovery/restore_check.h"

namespace boardrecovery {
namespace {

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

// The question, and with several boards every board it concerns.
std::string questionFor(std::string_view question, const std::vector<std::string> &boards)
{
    std::string text(question);
    if (boards.size() > 1) {
        text += "\nПлаты:";
        for (const std::string &board : boards)
            text += " " + board;
    }
    return text;
}

bool askOnTerminal(const std::string &question)
{
    std::fprintf(stderr, "%s\n(да/нет) [нет]: ", question.c_str());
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
    // Refused before the board is contacted; the engine would refuse it too, with the same lines.
    if (std::vector<RestoreProblem> problems = restoreProblems(line.imagePath, mode);
        !problems.empty() && !options.restoreIncomplete) {
        for (const RestoreProblem &problem : problems)
            std::fprintf(stderr, "%s\n", problem.text.c_str());
        std::fprintf(stderr, "boardrecovery: refused; --restore-incomplete restores such a dump anyway\n");
        return kExitError;
    }
    std::vector<std::string> boards = options.boards;
    if (boards.empty()) {
        boards.push_back(boardDefaultAddress(line.board));
        std::fprintf(stderr, "boardrecovery: %s, address %s (the model's default)\n", boardTitle(line.board),
                     boards.front().c_str());
    }
    if (std::string_view asked = modeConfirmation(mode); !asked.empty() && !options.yes) {
        std::string question = questionFor(asked, boards);
        if (!isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "%s\nboardrecovery: not confirmed; answer on a terminal or give --yes\n",
                         question.c_str());
            return kExitUsage;
        }
        if (!askOnTerminal(question)) {
            std::fprintf(stderr, "boardrecovery: cancelled\n");
            return kExitError;
        }
    }

    FlashJobSettings settings;
    settings.boards = boards;
    settings.localAddress = options.localAddress;
    settings.localPort = options.localPort;
    settings.boardPort = options.boardPort;
    settings.mode = mode;
    settings.restoreIncomplete = options.restoreIncomplete;
    settings.verify = options.verify;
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

    // With --json standard output carries the objects alone; the plain log moves to standard error.
    FILE *plainOut = options.json ? stderr : stdout;
    ConsoleLog log(plainOut, isatty(fileno(plainOut)) != 0, boards);
    ConsoleJsonLog json(stdout, log, boards);
    MainThreadQueue mainThread;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    FlashJobOwner &owner = options.json ? static_cast<FlashJobOwner &>(json) : log;
    CFlashSM job(settings, owner, mainThread);
    json.setResultOf([&](int board) {
        BoardOutcome outcome = job.outcome(board);
        return std::pair{outcome, exitCodeOf(outcome, interruptedBy.load())};
    });
    if (!job.resume()) {
        owner.addLogLine(0, LOG_ERROR, "Не удалось запустить поток");
        return kExitError;
    }
    std::vector<FlashProgress> progress(boards.size());
    mainThread.serveUntil(
        [&] {
            if (interruptedBy && !job.terminated())
                job.terminate();
            for (size_t b = 0; b < boards.size(); ++b)
                progress[b] = job.progress(int(b));
            // Asked on every pass: the operator may resize the terminal during a long run.
            if (winsize size{}; ioctl(fileno(plainOut), TIOCGWINSZ, &size) == 0)
                log.setTerminalSize(size.ws_row, size.ws_col);
            options.json ? json.showProgress(progress) : log.showProgress(progress);
            return job.finished();
        },
        kStatusPollMs);
    job.waitFor();
    log.showProgress(std::vector<FlashProgress>{});
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    std::vector<BoardOutcome> outcomes;
    int code = kExitOk;
    for (size_t b = 0; b < boards.size(); ++b) {
        outcomes.push_back(job.outcome(int(b)));
        code = std::max(code, exitCodeOf(outcomes.back(), interruptedBy.load()));
    }
    if (int signalNumber = interruptedBy.load())
        code = kExitSignalBase + signalNumber;
    if (boards.size() > 1)
        std::fputs(summaryTable(boards, outcomes).c_str(), plainOut);
    if (options.json)
        json.summary(outcomes, code);
    return code;
}

}  // namespace boardrecovery
