/*
 * Each test runs parseOptions over a made-up command line and checks either the SimulatorOptions
 * it filled in or the exact error text it gave back. parse() puts the program name in front and
 * builds a char* argv, as main would get it. The listen address is held in in_addr form and is
 * checked as dotted text. The tests cover defaults, address and port, board and fault options with
 * their clamps, the exact refusal messages, and how --help and --version stop parsing.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/boardsim/simulator_options.h"

namespace boardsim {
namespace {

struct Parsed {
    bool ok = false;
    std::string error;
    SimulatorOptions options;
};

// args is taken by value so its strings outlive the call; the name is inserted before any pointers
// are taken, because the insert may reallocate the vector.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "boardsim");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    Parsed parsed;
    parsed.ok = parseOptions(int(argv.size()), argv.data(), parsed.options, parsed.error);
    return parsed;
}

std::string addressText(uint32_t address)
{
    // listenAddress goes into in_addr as it is, so the expected text only matches if it is stored
    // in the byte order in_addr holds.
    in_addr in{address};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

TEST(SimulatorOptions, Defaults)
{
    Parsed p = parse({});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(addressText(p.options.listenAddress), "0.0.0.0");
    EXPECT_EQ(p.options.listenPort, 22222);
    EXPECT_EQ(p.options.board.version, 0x11089070u);
    EXPECT_EQ(p.options.dumpBurst, 16);
    EXPECT_FALSE(p.options.quiet);
}

TEST(SimulatorOptions, ListenAddressAndPort)
{
    struct Case {
        std::string value;
        std::string address;
        uint16_t port;
    };
    // A port may be left out, in which case 22222 is kept; 0 and 65535 are both accepted.
    for (const Case &c : std::vector<Case>{{"127.0.0.1:0", "127.0.0.1", 0},
                                           {"127.0.0.2", "127.0.0.2", 22222},
                                           {"198.18.0.1:65535", "198.18.0.1", 65535}}) {
        Parsed p = parse({"--listen", c.value});
        ASSERT_TRUE(p.ok) << c.value << ": " << p.error;
        EXPECT_EQ(addressText(p.options.listenAddress), c.address) << c.value;
        EXPECT_EQ(p.options.listenPort, c.port) << c.value;
    }
}

TEST(SimulatorOptions, BoardAndFaults)
{
    Parsed p = parse({"--monitor-version",
                      "11083230",
                      "--processor",
                      "18",
                      "--board",
                      "7",
                      "--mask-order",
                      "after",
                      "--mask-skip",
                      "2",
                      "--mask-skip",
                      "3",
                      "--silent-phase",
                      "4",
                      "--busy",
                      "--loss",
                      "10",
                      "--reorder",
                      "--dump-burst",
                      "0",
                      "--corrupt-written-block",
                      "9",
                      "--quiet"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.board.version, 0x11083230u);
    // 18 is 0x12, and its low four bits give 2.
    EXPECT_EQ(p.options.board.processor, 2);  // four bits of the connect reply
    EXPECT_EQ(p.options.board.board, 7u);
    EXPECT_EQ(p.options.board.maskOrder, MaskOrder::After);
    EXPECT_EQ(p.options.board.maskSkip, (std::set<uint32_t>{2, 3}));
    EXPECT_EQ(p.options.board.silentPhases, std::set<int>{4});
    EXPECT_TRUE(p.options.board.busy);
    EXPECT_EQ(p.options.faults.lossPct, 10);
    EXPECT_TRUE(p.options.faults.reorder);
    EXPECT_EQ(p.options.dumpBurst, 1);  // at least one block per tick
    EXPECT_EQ(p.options.board.corruptWrittenBlock, 9);
    EXPECT_TRUE(p.options.quiet);
}

TEST(SimulatorOptions, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The last case shows an unknown option met before --help is reported rather than treated as a
    // help request.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--processor"}, "--processor needs a value"},
        {{"--board", "7x"}, "bad value '7x' for --board"},
        {{"--loss", ""}, "bad value '' for --loss"},
        {{"--mask-order", "sideways"}, "bad value 'sideways' for --mask-order"},
        {{"--listen", "nowhere"}, "bad listen address nowhere"},
        {{"--listen", "127.0.0.1:70000"}, "bad value '127.0.0.1:70000' for --listen"},
        {{"--listen", "127.0.0.1:port"}, "bad value '127.0.0.1:port' for --listen"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

// --help and --version answer whatever follows them.
TEST(SimulatorOptions, HelpAndVersionEndTheLine)
{
    Parsed help = parse({"--quiet", "--help", "--bogus"});
    // Help returns false with an empty error, so an empty error is what tells help apart from a
    // failure.
    EXPECT_FALSE(help.ok);
    EXPECT_EQ(help.error, "");
    Parsed shortHelp = parse({"-h"});
    EXPECT_FALSE(shortHelp.ok);
    EXPECT_EQ(shortHelp.error, "");
    // --listen nowhere is refused on its own in Refusals, but here --version still gives success
    // with showVersion set.
    Parsed version = parse({"--listen", "nowhere", "--version", "--bogus"});
    EXPECT_TRUE(version.ok) << version.error;
    EXPECT_TRUE(version.options.showVersion);
    // The usage text must name the option together with its argument.
    EXPECT_NE(std::string(usageText()).find("--corrupt-written-block N"), std::string::npos);
}

}  // namespace
}  // namespace boardsim
