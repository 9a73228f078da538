/*
 * Turns the console's argument words into ConsoleOptions. Switches and value options are taken
 * here; every other word not starting with "--" is collected and handed to parseCommandLine as the
 * positional part (board model, addresses, image), with a test of whether a path exists. Reading
 * stops at the first problem, kept as text in o.error. Afterwards checkOptionsTogether requires a
 * mode, checks --verify against the mode's operation and merges the positional addresses with the
 * --boards file into o.boards. consoleUsage is the help text these options and the exit codes
 * follow.
 */
#include "boardrecovery/console/console_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
namespace {

// The whole text must be a number up to 65535: "", "-1", "80x" and "70000" are refused, and port
// keeps its value.
bool parsePort(const std::string &text, uint16_t &port)
{
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

// The positional addresses and those of the --boards file, as one list; a usage error when the
// file cannot be read or the list is not one the job can serve.
std::string collectBoards(ConsoleOptions &o)
{
    // Positional addresses become lines of the same text as the file, so one parse checks both and
    // finds an address named in each as named twice.
    std::string text;
    for (const std::string &address : o.positional.addresses)
        text += address + "\n";
    if (!o.boardsFile.empty()) {
        std::ifstream in(o.boardsFile);
        std::stringstream content;
        content << in.rdbuf();
        // The stream's state after reading tells whether the file could be opened and read.
        if (!in)
            return "cannot read the board list '" + o.boardsFile + "'";
        text += content.str();
    }
    BoardList list = parseBoardList(text);
    switch (list.problem) {
    case BoardList::None:
        o.boards = list.addresses;
        return {};
    case BoardList::Empty:
        // An empty list is an error only when a file was named; otherwise o.boards is left as it
        // was.
        return o.boardsFile.empty() ? std::string() : "the board list '" + o.boardsFile + "' names no board";
    case BoardList::NotAnAddress:
        return "'" + list.offending + "' is no board address" +
               (o.boardsFile.empty() ? std::string() : " (board list '" + o.boardsFile + "')");
    case BoardList::NamedTwice:
        return "board " + list.offending + " is named twice";
    case BoardList::TooMany:
        return "more than " + std::to_string(kMaxBoards) + " boards";
    }
    // Reached only by a problem value the switch does not list.
    return {};
}

// The options that take no value; false for any other word.
bool takeSwitch(const std::string &a, ConsoleOptions &o)
{
    // --no-gui is taken so it does not land among the positional words; it sets nothing here.
    if (a == "--no-gui")
        return true;
    if (a == "--yes" || a == "-y")
        o.yes = true;
    else if (a == "--verify")
        o.verify = true;
    else if (a == "--json")
        o.json = true;
    else if (a == "--restore-incomplete")
        o.restoreIncomplete = true;
    else if (a == "--help" || a == "-h")
        o.help = true;
    else
        return false;
    return true;
}

// The word after args[i]; i is left on it.
bool takeValue(const std::vector<std::string> &args, size_t &i, std::string &out, std::string &error)
{
    // An option as the last word is an error naming that option.
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    out = args[++i];
    return true;
}

// The options that take a value; false for any other word. A bad value sets o.error.
bool takeValueOption(const std::vector<std::string> &args, size_t &i, ConsoleOptions &o)
{
    const std::string &a = args[i];
    std::string v;
    if (a == "--dump-dir" || a == "--boards") {
        // A missing value leaves its error in o.error; true is still returned because the word was
        // an option.
        takeValue(args, i, a == "--dump-dir" ? o.dumpDir : o.boardsFile, o.error);
    } else if (a == "--mode") {
        // Returning true with o.error set ends the reading loop at this word.
        if (!takeValue(args, i, v, o.error))
            return true;
        auto mode = parseMode(v);
        // An unknown mode is an error here, so the job never starts without one.
        if (!mode)
            o.error = "unknown mode '" + v + "'";
        else
            o.mode = mode;
    } else if (a == "--local-address") {
        if (!takeValue(args, i, o.localAddress, o.error))
            return true;
        // A typo would otherwise reach bind() as 255.255.255.255 and fail only once the job ran.
        in_addr parsed{};
        if (inet_pton(AF_INET, o.localAddress.c_str(), &parsed) != 1)
            o.error = "bad local address '" + o.localAddress + "'";
    } else if (a == "--local-port" || a == "--board-port") {
        // The port is parsed only when a value was there, so a missing value keeps takeValue's
        // message.
        if (takeValue(args, i, v, o.error) && !parsePort(v, a == "--local-port" ? o.localPort : o.boardPort))
            o.error = "bad port '" + v + "'";
    } else {
        return false;
    }
    return true;
}

// What the options ask of each other, once all are read and none was wrong.
void checkOptionsTogether(ConsoleOptions &o)
{
    // --help skips these checks, so it works without --mode or addresses.
    if (!o.error.empty() || o.help)
        return;
    if (!o.mode)
        o.error = "--mode is required";
    else if (o.verify && !operationOf(*o.mode).canVerify())
        o.error = "--verify: the board cannot read back what mode " + std::string(operationOf(*o.mode).name) +
                  " does for a comparison (only write, restore-am29 and restore-nand)";
    else
        o.error = collectBoards(o);
}

}  // namespace

const char *consoleUsage()
{
    return "Usage: boardrecovery --no-gui [BOARD] [ADDRESS...] [IMAGE.bin] --mode MODE [options]\n"
           "  BOARD            TIRSA15T or 7150 (default), TIRSA16T or 6150\n"
           "  ADDRESS...       the boards' IPv4 addresses (default: the board model's address);\n"
           "                   with several, the operation runs on all of them at once (up to 32)\n"
           "  --boards FILE    more board addresses, one a line ('#' starts a comment)\n"
           "  IMAGE.bin        image or dump file for compare, write, restore-*, start\n"
           "  --mode MODE      0..10 or compare, write, dump-am29, dump-nand, restore-am29,\n"
           "                   restore-nand, start, erase-am29, erase-nand, restart, test\n"
           "  --dump-dir DIR   where dumps are written (default: the current directory)\n"
           "  --yes            answer yes to the confirmation of restores and erases\n"
           "  --restore-incomplete  restore a dump known to be incomplete (a failed or cut-short\n"
           "                   dump, a missing or short .bad); refused without it\n"
           "  --verify         after a write or restore that ended as asked, read back what\n"
           "                   was written in the same run and log the verdict (exit 3 when\n"
           "                   the board's content differs):\n"
           "                     write: the board compares the image again, as compare does;\n"
           "                       it answers only same or different, never where\n"
           "                     restore-am29, restore-nand: the flash is read back as a dump\n"
           "                       does and compared with the file; the first differing 1 KiB\n"
           "                       block is named by its offset in the file\n"
           "                   The other modes write nothing the board can read back for a\n"
           "                   comparison with a file (erases included): --verify with them\n"
           "                   is a usage error\n"
           "  --board-port N   the board's UDP port (default 22222; boardsim may use another)\n"
           "  --local-port N   our UDP port (default 22222; 0 = any free port)\n"
           "  --local-address A  bind to this local address only\n"
           "  --json           one JSON object a line on standard output (below); the plain\n"
           "                   log and the table go to standard error\n"
           "  --version        print the version and end\n"
           "Ctrl-C or SIGTERM aborts the operation as the Abort button does.\n"
           "Exit status:\n"
           "  0    the operation ended as asked\n"
           "  1    the operation failed, timed out or was refused\n"
           "  2    usage error, or a confirmation nobody could answer (no terminal, no --yes)\n"
           "  3    compare or --verify: the board's content and the file differ\n"
           "  130  aborted by Ctrl-C\n"
           "  143  aborted by SIGTERM\n"
           "With several boards: 0 when every board ended as asked, otherwise the highest of\n"
           "the boards' codes; a table of each board's result follows the log.\n"
           "The verdict (exit status, the log's closing \"Итог:\" line, the table) follows how the\n"
           "operation ended: errors it recovered from (stray or late replies, retries) stay in\n"
           "the log and fail nothing; an error that leaves the result wrong or incomplete, or a\n"
           "board that stops answering before it is done, fails the run.\n"
           "JSON objects (--json), one a line, told apart by \"type\":\n"
           "  log       every log line: \"board\" (address), \"time\" (ISO 8601, local, ms),\n"
           "            \"level\" (error, warning, info), \"text\" (as the plain log)\n"
           "  progress  \"board\", \"phase\" (upload, dump: \"done\" and \"total\" in 1 KiB blocks of\n"
           "            the current part, with \"part\" and \"parts\"; wait: seconds of a long wait\n"
           "            for the board), written when the figures change; \"verify\": true while\n"
           "            --verify reads back\n"
           "  result    once per board as it ends: \"board\", \"result\" (done, different, failed,\n"
           "            timed_out, aborted), \"code\" (its exit code), \"text\" (the table's result\n"
           "            column), \"time\" (seconds)\n"
           "  summary   last: \"boards\", the count of each result, \"code\" (the exit code)\n"
           "Usage errors are reported on standard error only.\n";
}

ConsoleOptions parseConsoleOptions(const std::vector<std::string> &args)
{
    ConsoleOptions o;
    std::vector<std::string> positional;
    // Reading stops at the first error; the words before it still make the positional part.
    for (size_t i = 0; i < args.size() && o.error.empty(); ++i) {
        const std::string &a = args[i];
        if (takeSwitch(a, o) || takeValueOption(args, i, o))
            continue;
        // Only words starting with "--" are unknown options; a single-dash word other than -y or
        // -h goes to the positional part.
        if (a.rfind("--", 0) == 0)
            o.error = "unknown option " + a;
        else
            positional.push_back(a);
    }
    // The error_code form makes an unreadable path count as missing instead of throwing.
    o.positional = parseCommandLine(positional, [](const std::string &path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
    // Called even after a reading error; it then returns at once, keeping that first error.
    checkOptionsTogether(o);
    return o;
}

}  // namespace boardrecovery
