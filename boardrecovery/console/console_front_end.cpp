#include "boardrecovery/console/console_front_end.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "boardrecovery/console/console_json_log.h"
#include "boardrecovery/console/console_log.h"
#include "boardrecovery/console/console_options.h"
#include "boardrecovery/console/console_summary.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_preflight.h"
#include "boardrecovery/flash_sm.h"

namespace boardrecovery {
namespace {

// How often the status line shows the job's figures (it polls them; the job never waits).
constexpr int kStatusPollMs = 100;

// The signal that asked for the abort; 0 while none did.
std::atomic<int> interruptedBy{0};

void restoreDefaultInterrupts()
{
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

void onInterrupt(int signalNumber)
{
    interruptedBy = signalNumber;
    // A second Ctrl-C or SIGTERM ends the program at once.
    restoreDefaultInterrupts();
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

// The exit code when the command line alone ends the run: help, or a usage error.
std::optional<int> commandLineExit(const ConsoleOptions &options)
{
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
    return std::nullopt;
}

FlashRequest requestFor(const ConsoleOptions &options)
{
    const CommandLine &line = options.positional;
    FlashRequest request;
    request.mode = *options.mode;
    request.boards =
        options.boards.empty() ? std::vector<std::string>{boardDefaultAddress(line.board)} : options.boards;
    request.imagePath = line.imagePath;
    request.dumpDirectory = !options.dumpDir.empty() ? options.dumpDir : line.dumpDir;
    request.verify = options.verify;
    request.restoreIncomplete = options.restoreIncomplete;
    request.localAddress = options.localAddress;
    request.localPort = options.localPort;
    request.boardPort = options.boardPort;
    return request;
}

// The exit code when the files refuse the job before the board is contacted.
std::optional<int> preflightExit(const Preflight &checked, const ConsoleOptions &options)
{
    if (checked.has(PreflightFinding::MissingImage)) {
        std::fprintf(stderr, "boardrecovery: mode %s needs an image or dump file (*.bin)\n",
                     std::string(operationOf(*options.mode).name).c_str());
        return kExitUsage;
    }
    if (const PreflightFinding *oversized = checked.find(PreflightFinding::OversizedImage)) {
        std::fprintf(stderr, "%s\n", oversized->text.c_str());
        return kExitError;
    }
    // Refused before the board is contacted; the engine would refuse it too, with the same lines.
    if (checked.has(PreflightFinding::IncompleteDump) && !options.restoreIncomplete) {
        for (const PreflightFinding &finding : checked.findings)
            if (finding.kind == PreflightFinding::IncompleteDump)
                std::fprintf(stderr, "%s\n", finding.text.c_str());
        std::fprintf(stderr, "boardrecovery: refused; --restore-incomplete restores such a dump anyway\n");
        return kExitError;
    }
    return std::nullopt;
}

// The exit code when the operator does not confirm what the mode asks (--yes answers it).
std::optional<int> confirmationExit(const Preflight &checked, const ConsoleOptions &options)
{
    if (checked.confirmation.empty() || options.yes)
        return std::nullopt;
    std::string question = questionFor(checked.confirmation, checked.settings.boards);
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s\nboardrecovery: not confirmed; answer on a terminal or give --yes\n",
                     question.c_str());
        return kExitUsage;
    }
    if (!askOnTerminal(question)) {
        std::fprintf(stderr, "boardrecovery: cancelled\n");
        return kExitError;
    }
    return std::nullopt;
}

// Serves the job's calls on this thread until it finishes, showing its figures meanwhile.
// json is null unless the objects go to standard output.
void serveJob(CFlashSM &job, MainThreadQueue &mainThread, ConsoleLog &log, ConsoleJsonLog *json,
              FILE *plainOut, size_t boardCount)
{
    std::vector<FlashProgress> progress(boardCount);
    mainThread.serveUntil(
        [&] {
            if (interruptedBy && !job.terminated())
                job.terminate();
            for (size_t b = 0; b < boardCount; ++b)
                progress[b] = job.progress(int(b));
            // Asked on every pass: the operator may resize the terminal during a long run.
            if (winsize size{}; ioctl(fileno(plainOut), TIOCGWINSZ, &size) == 0)
                log.setTerminalSize(size.ws_row, size.ws_col);
            json ? json->showProgress(progress) : log.showProgress(progress);
            return job.finished();
        },
        kStatusPollMs);
}

// Each board's outcome, the summary and the run's exit code.
int reportOutcomes(CFlashSM &job, const std::vector<std::string> &boards, FILE *plainOut,
                   ConsoleJsonLog *json)
{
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
    if (json)
        json->summary(outcomes, code);
    return code;
}

int runJob(const Preflight &checked, const ConsoleOptions &options)
{
    const std::vector<std::string> &boards = checked.settings.boards;
    // With --json standard output carries the objects alone; the plain log moves to standard error.
    FILE *plainOut = options.json ? stderr : stdout;
    ConsoleLog log(plainOut, isatty(fileno(plainOut)) != 0, boards);
    ConsoleJsonLog json(stdout, log, boards);
    ConsoleJsonLog *jsonOut = options.json ? &json : nullptr;
    MainThreadQueue mainThread;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    FlashJobOwner &owner = options.json ? static_cast<FlashJobOwner &>(json) : log;
    CFlashSM job(checked.settings, owner, mainThread);
    json.setResultOf([&](int board) {
        BoardOutcome outcome = job.outcome(board);
        return std::pair{outcome, exitCodeOf(outcome, interruptedBy.load())};
    });
    if (!startFlashJob(job, owner))
        return kExitError;
    serveJob(job, mainThread, log, jsonOut, plainOut, boards.size());
    job.waitFor();
    log.showProgress(std::vector<FlashProgress>{});
    restoreDefaultInterrupts();
    return reportOutcomes(job, boards, plainOut, jsonOut);
}

}  // namespace

int runConsoleFrontEnd(int argc, char **argv)
{
    const ConsoleOptions options = parseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::optional<int> code = commandLineExit(options))
        return *code;
    const Preflight checked = preflight(requestFor(options));
    if (std::optional<int> code = preflightExit(checked, options))
        return *code;
    if (options.boards.empty())
        std::fprintf(stderr, "boardrecovery: %s, address %s (the model's default)\n",
                     boardTitle(options.positional.board), checked.settings.boards.front().c_str());
    if (std::optional<int> code = confirmationExit(checked, options))
        return *code;
    return runJob(checked, options);
}

}  // namespace boardrecovery
