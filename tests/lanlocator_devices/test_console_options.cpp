/*
 * Tests console command-line parsing. parseConsoleCommand splits a "device:action[+flag]" text
 * into its parts, and ConsoleOptions::parse turns an argv array into options or fills an error
 * string. The helper below builds a real argv from plain string vectors.
 */
#include "lanlocator/console/console_options.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

// Prepends a program name so the given arguments start at argv[1]. The pointers in argv point into
// the by-value copy args, which lives until parse returns.
std::optional<ConsoleOptions> parse(std::vector<std::string> args, std::string &error)
{
    args.insert(args.begin(), "lanlocator");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    return ConsoleOptions::parse(int(argv.size()), argv.data(), error);
}

TEST(ConsoleOptions, CommandsNameTheirDeviceBeforeTheLastColon)
{
    struct Case {
        const char *text;
        bool valid;
        const char *device;
        ConsoleCommand::Action action;
        bool flag;
    };
    // The device is everything before the last colon, so "Rack 2: top" keeps its inner colon. The
    // +flag suffix is accepted on reboot-update and refused on shutdown and reboot-recovery. An
    // unknown action, an empty device or no colon at all also fail. The fields after valid are
    // only compared for valid rows.
    const Case cases[] = {
        {"Node:reboot-normal", true, "Node", ConsoleCommand::kRebootNormal, false},
        {"Rack 2: top:reboot-update+flag", true, "Rack 2: top", ConsoleCommand::kRebootUpdate, true},
        {"Node:reboot-recovery", true, "Node", ConsoleCommand::kRebootRecovery, false},
        {"Node:shutdown", true, "Node", ConsoleCommand::kShutdown, false},
        {"Node:shutdown+flag", false, "", ConsoleCommand::kShutdown, false},
        {"Node:reboot-recovery+flag", false, "", ConsoleCommand::kShutdown, false},
        {"Node:reboot", false, "", ConsoleCommand::kShutdown, false},
        {":shutdown", false, "", ConsoleCommand::kShutdown, false},
        {"Node", false, "", ConsoleCommand::kShutdown, false},
    };
    for (const Case &c : cases) {
        const std::optional<ConsoleCommand> command = parseConsoleCommand(c.text);
        ASSERT_EQ(command.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(command->device, c.device) << c.text;
        EXPECT_EQ(command->action, c.action) << c.text;
        EXPECT_EQ(command->flag, c.flag) << c.text;
    }
}

TEST(ConsoleOptions, BroadcastDurationAndErrors)
{
    std::string error;
    std::optional<ConsoleOptions> o = parse(
        {"--console", "--json", "--broadcast", "127.0.0.1:4000", "--duration", "2.5", "--workdir", "/tmp"},
        error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->console);
    EXPECT_TRUE(o->json);
    // Address and port are stored in network byte order, hence htonl and htons.
    EXPECT_EQ(o->broadcastAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(o->broadcastPort, htons(4000));
    EXPECT_DOUBLE_EQ(o->durationSeconds, 2.5);
    EXPECT_EQ(o->workDirectory, "/tmp");

    // With no arguments, parse still succeeds and the broadcast defaults to INADDR_BROADCAST with
    // port 0.
    o = parse({}, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->broadcastAddress, INADDR_BROADCAST);
    EXPECT_EQ(o->broadcastPort, 0);

    // Each row breaks one rule: an octet above 255, port 0 or beyond 65535, a duration of zero or
    // not a number, an option missing its value, a command without a colon, or an unknown option.
    // error is cleared first so that any message must come from that parse.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--broadcast", "300.1.1.1"},
                                                {"--broadcast", "127.0.0.1:0"},
                                                {"--broadcast", "127.0.0.1:70000"},
                                                {"--duration", "0"},
                                                {"--duration", "soon"},
                                                {"--workdir"},
                                                {"--command", "Node"},
                                                {"--window"}}) {
        error.clear();
        EXPECT_FALSE(parse(bad, error)) << bad[0];
        EXPECT_FALSE(error.empty()) << bad[0];
    }
}

}  // namespace
