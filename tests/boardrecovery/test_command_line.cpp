#include <gtest/gtest.h>

#include "boardrecovery/command_line.h"
#include "boardrecovery/console/console_options.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {
namespace {

TEST(CommandLine, Ipv4Parameters)
{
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

TEST(CommandLine, BoardAddressAndImages)
{
    auto exists = [](const std::string &p) { return p != "missing.bin"; };
    CommandLine line = parseCommandLine({"TIRSA16T", "10.0.0.7", "image.bin"}, exists);
    EXPECT_EQ(line.board, 1);
    EXPECT_EQ(line.address, "10.0.0.7");
    EXPECT_EQ(line.imagePath, "image.bin");
    EXPECT_TRUE(line.unread.empty());

    line = parseCommandLine({"6150", "7150", "missing.bin", "dir/second.BIN", "other/third.bin"}, exists);
    EXPECT_EQ(line.board, 0);
    EXPECT_EQ(line.errors, std::vector<std::string>{"Файл образа 'missing.bin' не найден!"});
    EXPECT_EQ(line.imagePath, "dir/second.BIN");
    EXPECT_EQ(line.dumpDir, "other/");

    line = parseCommandLine({"1.2.3", "0.0.0.0", "TIRSA61T"}, exists);
    EXPECT_EQ(line.address, "");
    EXPECT_EQ(line.unread, (std::vector<std::string>{"1.2.3", "0.0.0.0", "TIRSA61T"}));
}

TEST(ConsoleOptions, ModesAndErrors)
{
    EXPECT_EQ(parseConsoleOptions({"--mode", "restore-nand"}).mode, MODE_RESTORE_NAND);
    EXPECT_EQ(parseConsoleOptions({"--mode", "9"}).mode, MODE_RESTART);
    EXPECT_FALSE(parseConsoleOptions({"--mode", "11"}).error.empty());
    EXPECT_FALSE(parseConsoleOptions({}).error.empty());
    EXPECT_FALSE(parseConsoleOptions({"--mode", "test", "--frobnicate"}).error.empty());
    ConsoleOptions o = parseConsoleOptions(
        {"--no-gui", "--mode", "test", "--board-port", "4000", "--local-port", "0", "--yes"});
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(o.boardPort, 4000);
    EXPECT_EQ(o.localPort, 0);
    EXPECT_TRUE(o.yes);
}

}  // namespace
}  // namespace boardrecovery
