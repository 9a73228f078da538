/*
 * Checks, case by case, how command-line text becomes board addresses, image paths and console
 * options. The parsers covered are a lenient IPv4 reader that normalises octets and a stricter
 * board-address check. Also covered are a list parser that splits on commas, blanks and line ends
 * and reports the first problem, the positional parser used by the form, and the console option
 * parser that merges positional addresses with a --boards file. Each table pairs an input with the
 * exact output or error expected, so changing what a parser accepts means changing these tables.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "boardrecovery/command_line.h"
#include "boardrecovery/console/console_options.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
namespace {

TEST(CommandLine, Ipv4Parameters)
{
    // Leading zeros are dropped and each octet is taken modulo 256, so 256 becomes 0 and 300
    // becomes 300 - 256 = 44. A wrong count of octets, an empty or non-digit octet, or the
    // all-zero address gives an empty string.
    const std::pair<const char *, const char *> cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"10.0.0.7", "10.0.0.7"},
        {"1.2.3", ""},
        {"1.2.3.4.5", ""},
        {"0.0.0.0", ""},
        {"1..2.3", ""},
        {"1.2.3.a", ""},
        {"256.1.1.300", "0.1.1.44"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(parseIpv4Parameter(in), out) << in;
}

// What a job may send to: never 0.0.0.0 (this machine) nor a broadcast, nothing read loosely.
TEST(CommandLine, BoardAddresses)
{
    // Unlike parseIpv4Parameter, this check refuses the whole address rather than wrapping or
    // trimming it: an octet above 255, a fourth digit, a leading blank or trailing text each make
    // it empty.
    const std::pair<const char *, const char *> cases[] = {
        {"192.168.0.150", "192.168.0.150"},
        {"192.168.000.050", "192.168.0.50"},
        {"", ""},
        {"0.0.0.0", ""},
        {"255.255.255.255", ""},
        {"1.2.3", ""},
        {"1.2.3.4.", ""},
        {"192.168.0.256", ""},
        {"1.2.3.0004", ""},
        {" 1.2.3.4", ""},
        {"1.2.3.4x", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(boardAddressOf(in), out) << in;
}

// The form's address field and --boards files: commas, blanks and line ends between addresses.
TEST(CommandLine, BoardLists)
{
    struct Case {
        std::string text;
        std::vector<std::string> addresses;
        BoardList::Problem problem;
        std::string offending;
    } cases[] = {
        {"198.18.0.2", {"198.18.0.2"}, BoardList::None, ""},
        {"198.18.0.2, 198.18.0.3 198.18.000.4,,",
         {"198.18.0.2", "198.18.0.3", "198.18.0.4"},
         BoardList::None,
         ""},
        {"# shelf 1\n198.18.0.2\r\n198.18.0.3  # spare\n", {"198.18.0.2", "198.18.0.3"}, BoardList::None, ""},
        {" , ", {}, BoardList::Empty, ""},
        {"198.18.0.2,1.2.3", {}, BoardList::NotAnAddress, "1.2.3"},
        {"198.18.0.2;198.18.0.3", {}, BoardList::NotAnAddress, "198.18.0.2;198.18.0.3"},
        {"0.0.0.0", {}, BoardList::NotAnAddress, "0.0.0.0"},
        {"198.18.0.2 198.18.000.2", {}, BoardList::NamedTwice, "198.18.0.2"},
    };
    for (const auto &c : cases) {
        BoardList list = parseBoardList(c.text);
        EXPECT_EQ(list.addresses, c.addresses) << c.text;
        EXPECT_EQ(list.problem, c.problem) << c.text;
        EXPECT_EQ(list.offending, c.offending) << c.text;
    }
    std::string shelf;
    for (int b = 1; b <= kMaxBoards; ++b)
        shelf += "198.18.1." + std::to_string(b) + "\n";
    EXPECT_EQ(parseBoardList(shelf).addresses.size(), size_t(kMaxBoards));
    EXPECT_EQ(parseBoardList(shelf + "198.18.2.1").problem, BoardList::TooMany);
}

TEST(CommandLine, BoardAddressAndImages)
{
    // Every path but missing.bin counts as existing, so the parser's file check is driven without
    // touching the disk.
    auto exists = [](const std::string &p) { return p != "missing.bin"; };
    CommandLine line = parseCommandLine({"TIRSA16T", "10.0.0.7", "image.bin"}, exists);
    // TIRSA16T selects board 1; with 6150 and 7150 further down the board stays 0.
    EXPECT_EQ(line.board, 1);
    EXPECT_EQ(line.address, "10.0.0.7");
    EXPECT_EQ(line.imagePath, "image.bin");
    // The form keeps the last address; the console serves them all.
    line = parseCommandLine({"10.0.0.7", "image.bin", "10.0.0.008"}, exists);
    EXPECT_EQ(line.address, "10.0.0.8");
    EXPECT_EQ(line.addresses, (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
    EXPECT_TRUE(line.unread.empty());

    // The missing image gives one error and the next existing image is taken, its .BIN extension
    // accepted in upper case. A third image only supplies its directory, trailing slash kept, as
    // the dump directory.
    line = parseCommandLine({"6150", "7150", "missing.bin", "dir/second.BIN", "other/third.bin"}, exists);
    EXPECT_EQ(line.board, 0);
    EXPECT_EQ(line.errors, std::vector<std::string>{"Файл образа 'missing.bin' не найден!"});
    EXPECT_EQ(line.imagePath, "dir/second.BIN");
    EXPECT_EQ(line.dumpDir, "other/");

    // Arguments that are neither a usable address, an image nor a known board name go to unread in
    // their original order, and the address stays empty.
    line = parseCommandLine({"1.2.3", "0.0.0.0", "TIRSA61T"}, exists);
    EXPECT_EQ(line.address, "");
    EXPECT_EQ(line.unread, (std::vector<std::string>{"1.2.3", "0.0.0.0", "TIRSA61T"}));
}

TEST(ConsoleOptions, ModesAndErrors)
{
    // A mode is accepted by name or by number: 9 maps to MODE_RESTART, while 11 is refused.
    EXPECT_EQ(parseConsoleOptions({"--mode", "restore-nand"}).mode, MODE_RESTORE_NAND);
    EXPECT_EQ(parseConsoleOptions({"--mode", "9"}).mode, MODE_RESTART);
    EXPECT_FALSE(parseConsoleOptions({"--mode", "11"}).error.empty());
    // Giving no mode at all is an error, as is an unknown option after a valid mode.
    EXPECT_FALSE(parseConsoleOptions({}).error.empty());
    EXPECT_FALSE(parseConsoleOptions({"--mode", "test", "--frobnicate"}).error.empty());
    EXPECT_EQ(parseConsoleOptions({"--mode", "test", "--local-address", "127.0.0.l"}).error,
              "bad local address '127.0.0.l'");
    EXPECT_EQ(parseConsoleOptions({"--mode", "test", "--local-address", "127.0.0.2"}).localAddress,
              "127.0.0.2");
    // A local port of 0 passes, and --no-gui and --yes combine with the other options without
    // error.
    ConsoleOptions o = parseConsoleOptions(
        {"--no-gui", "--mode", "test", "--board-port", "4000", "--local-port", "0", "--yes"});
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(o.boardPort, 4000);
    EXPECT_EQ(o.localPort, 0);
    EXPECT_TRUE(o.yes);
}

// --verify goes only with the modes whose writing the board can read back.
TEST(ConsoleOptions, VerifyOnlyWhereTheBoardCanReadBack)
{
    for (const FlashOperation &operation : flashOperations()) {
        const FlashMode mode = operation.mode;
        std::string name(operation.name);
        // The verify flag is recorded even when the combination is refused; the refusal must name
        // the mode.
        ConsoleOptions o = parseConsoleOptions({"--mode", name, "--verify"});
        bool verifiable = mode == MODE_WRITE_IMAGE || mode == MODE_RESTORE_AM29 || mode == MODE_RESTORE_NAND;
        EXPECT_EQ(o.error.empty(), verifiable) << name << ": " << o.error;
        EXPECT_EQ(o.verify, true) << name;
        if (!verifiable) {
            EXPECT_NE(o.error.find(name), std::string::npos) << o.error;
        }
    }
    EXPECT_FALSE(parseConsoleOptions({"--mode", "write"}).verify);
}

// Positional addresses and a --boards file make one list; a list the job cannot serve is a
// usage error.
TEST(ConsoleOptions, BoardsFromTheLineAndAFile)
{
    // mkstemp replaces the XXXXXX in place, so path names the created file for the --boards
    // arguments and the final unlink.
    char path[] = "/tmp/boards-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "# shelf\n198.18.0.3\n198.18.0.4\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // The positional address comes first, then the file's lines in file order; the comment line
    // adds nothing.
    ConsoleOptions o = parseConsoleOptions({"--mode", "test", "198.18.0.2", "--boards", path});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.boards, (std::vector<std::string>{"198.18.0.2", "198.18.0.3", "198.18.0.4"}));
    EXPECT_TRUE(parseConsoleOptions({"--mode", "test"}).boards.empty());
    // A duplicate between the line and the file, an unreadable file and a broadcast address each
    // give one exact usage error.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--mode", "test", "198.18.0.3", "--boards", path}, "board 198.18.0.3 is named twice"},
        {{"--mode", "test", "--boards", "/nonexistent/boards"},
         "cannot read the board list '/nonexistent/boards'"},
        {{"--mode", "test", "255.255.255.255"}, "'255.255.255.255' is no board address"},
    };
    for (const auto &[args, error] : refused)
        EXPECT_EQ(parseConsoleOptions(args).error, error);
    unlink(path);
}

}  // namespace
}  // namespace boardrecovery
