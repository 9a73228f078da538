/*
 * Drives ZNCPH_DeviceControl against a simulator started for each case and checks the events the
 * library reports. Command events carry kControlTag, while link and parameter events carry
 * kDeviceTag. Each case brings a device online through SwitchFixture, notes the event count, sends
 * the command and searches only from that index on, so earlier polls never match. Cases that
 * remove the device themselves clear added_ so TearDown does not remove it again.
 */
#include "tests/zncp_switches/switch_fixture.h"

#include <sstream>

namespace {

using namespace testsupport;

// Two distinct values handed to the library and returned in its events, used only to tell command
// events from device events.
constexpr uintptr_t kDeviceTag = uintptr_t(0x7F00000D0000ull) << 8;
constexpr uintptr_t kControlTag = uintptr_t(0x7F00000C0000ull) << 8;
constexpr int kTypeCommand = 1;
constexpr int kTypeShutdown = 2;
// The mode most commands ask for. The restarted device reports it in its parameters.
constexpr uint32_t kNormalMode = 4;

// Restarts quickly: t1 100 ms, t2 3000 ms, silent for 300 ms.
const std::vector<std::string> kFastRestart = {"--fast-restart"};
// The deadline the acceptance reports when the simulator runs with --fast-restart.
constexpr uint32_t kFastDeadlineMs = 3000;

ExpectedEvent withTag(ExpectedEvent e, uintptr_t tag)
{
    e.tag = tag;
    return e;
}

// Replies the simulator sent to probes.
unsigned answeredProbes(const std::string &log)
{
    std::istringstream lines(log);
    unsigned n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.rfind("tx ", 0) == 0 && line.find("tags 31") != std::string::npos ? 1 : 0;
    return n;
}

class DeviceControl : public SwitchFixture {
protected:
    // The simulator's log is written a moment after its replies leave.
    bool probesAnswered(unsigned atLeast)
    {
        // runUntil keeps the library's timers and socket served while the simulator's log catches
        // up. With atLeast 0 it returns at once.
        return host().runUntil([&] { return answeredProbes(simulator().log()) >= atLeast; }, kWaitMs);
    }

    // Brings a device online on a simulator with the given options and sends a command.
    size_t sendCommand(const std::vector<std::string> &options, uint32_t command, uint32_t flag,
                       uint32_t periodMs = kShortPeriodMs)
    {
        deviceId_ = newDeviceId();
        startSimulator(deviceId_, options);
        bringOnline(deviceId_, periodMs, kDeviceTag);
        const size_t from = events().size();
        // 12, then the requested mode, then the flag the device must come back with.
        const uint32_t parameters[3] = {12, command, flag};
        EXPECT_EQ(ZNCPH_DeviceControl(deviceId_, kTypeCommand, parameters, kControlTag), 0) << eventLog();
        // The index before the command, so callers see only the events it caused.
        return from;
    }
};

TEST_F(DeviceControl, RestartIntoNormalModeProbesUntilBackThenPollsAgain)
{
    const size_t from = sendCommand(kFastRestart, kNormalMode, 1);
    ASSERT_TRUE(waitFor(withTag(result(0, kNormalMode, 1), kControlTag), from))
        << eventLog() << simulator().log();
    // Index of the result. The parameters found after it show that polling has resumed.
    const size_t done = events().find(result(0, kNormalMode, 1), from);
    ASSERT_TRUE(waitFor(parameters(kDeviceTag), done)) << eventLog();

    // Acceptance with the fast deadline, then the result, then link 3 and parameters, in that
    // order.
    EXPECT_TRUE(events().containsInOrder({withTag(accepted(kFastDeadlineMs), kControlTag),
                                          withTag(result(0, kNormalMode, 1), kControlTag),
                                          link(3, kDeviceTag), parameters(kDeviceTag)},
                                         from))
        << eventLog();
    EXPECT_EQ(events().count(accepted(kFastDeadlineMs)), 1u);
    // Equal indices mean no parameters event fell between the command and its result.
    EXPECT_EQ(events().find(parameters(kDeviceTag), from), events().find(parameters(kDeviceTag), done))
        << "no report while restarting";
    EXPECT_TRUE(probesAnswered(1)) << simulator().log();
    // The restarted device reports the new mode.
    const RecordedEvent &report = events().events()[events().find(parameters(kDeviceTag), done)];
    // The third word of the report is the mode, 4 after the restart.
    EXPECT_EQ(report.words[2], kNormalMode);
}

TEST_F(DeviceControl, AcknowledgementTimesAreRaisedToTheirMinimums)
{
    struct Case {
        const char *announcedDelay;
        const char *announcedDeadline;
        uint32_t deadline;
    };
    // The announced times are raised as the deadlines show. 40/90 becomes a t1 of 100 and a
    // deadline of 150, while 500/300 keeps a t1 of 500 and raises the deadline to 550, which is t1
    // + 50.
    const Case cases[] = {{"40", "90", 150}, {"500", "300", 550}};
    for (const Case &c : cases) {
        const size_t from = sendCommand(
            {"--ack", std::string(c.announcedDelay) + ":" + c.announcedDeadline, "--restart-ms", "50"},
            kNormalMode, 0);
        EXPECT_TRUE(waitFor(accepted(c.deadline), from))
            << c.announcedDelay << "/" << c.announcedDeadline << "\n"
            << eventLog();
        // The clamped times leave the device only t2 - t1 = 50 ms to answer its first probe, too
        // little to promise on a busy machine: the outcomes have cases of their own with room to
        // spare. Here the command just has to end before the next case starts.
        const testsupport::ExpectedEvent anyResult{ZNCPH_EVENT_CONTROL_RESULT, {}};
        EXPECT_TRUE(waitFor(anyResult, from)) << eventLog() << simulator().log();
        // The device is removed here, and added_ is cleared so TearDown skips it, before the next
        // case adds a device with a new identifier.
        ZNCPH_RemoveDeviceFromList(deviceId_);
        added_.clear();
    }
}

TEST_F(DeviceControl, OutcomeDependsOnTheModeAndFlagTheDeviceComesBackWith)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        uint32_t command;
        uint32_t flag;
        ExpectedEvent expected;
        unsigned minProbes = 0;
    };
    // A fast acknowledgement and a 100 ms restart for the cases built with with(). The last two
    // cases use options of their own.
    const std::vector<std::string> quick = {"--ack", "100:3000", "--restart-ms", "100"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), quick.begin(), quick.end());
        return extra;
    };
    // Returning with another flag or a higher mode fails with 796. Recovery mode 1 succeeds
    // whatever flag it returns with. A lower return mode is probed again and needs two answered
    // probes. --never-return ends with -13 after the 700 ms deadline, and status 7 is passed on in
    // the result.
    const Case cases[] = {
        {"other flag", with({"--return-flag", "0"}), 4, 1, result(796, 4, 0)},
        {"higher mode", with({"--return-mode", "4"}), 3, 1, result(796, 4, 1)},
        {"recovery mode takes any flag", with({"--return-flag", "1"}), 1, 0, result(0, 1, 1)},
        {"lower mode is probed again", with({"--return-mode", "3:2"}), 4, 0, result(0, 4, 0), 2},
        {"not back by the deadline", {"--ack", "100:700", "--never-return"}, 4, 0, result(-13)},
        {"refused with status 7", {"--ack-status", "7"}, 4, 0, result(7, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = sendCommand(c.options, c.command, c.flag);
        ASSERT_TRUE(waitFor(withTag(c.expected, kControlTag), from)) << eventLog() << simulator().log();
        const size_t end = events().find(c.expected, from);
        // Reported once, and polling starts again.
        EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_RESULT, {}}), 1u) << eventLog();
        // Polling counts as resumed once a link 3 or link 2 event follows the result.
        EXPECT_TRUE(host().runUntil(
            [&] {
                return events().find(link(3, kDeviceTag), end) != EventRecorder::npos ||
                       events().find(link(2, kDeviceTag), end) != EventRecorder::npos;
            },
            kWaitMs))
            << eventLog();
        // Picks out the refusal case by its expected words.
        if (c.expected.words[1] == 7) {
            EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_ACCEPTED, {}}), 0u) << "a refusal is not accepted";
            // The refusal ends the command's session before polling resumes: a new session
            // at once, not a poll in the old one that the peer's final flag then cuts off.
            ASSERT_TRUE(waitFor(parameters(kDeviceTag), end)) << eventLog();
            const size_t polled = events().find(parameters(kDeviceTag), end);
            const size_t firstLink = events().find({ZNCPH_EVENT_LINK, {}}, end);
            // After a refusal, the first link event must be link 2, and any link 1 must come after
            // the first parameters report.
            EXPECT_EQ(firstLink, events().find(link(2, kDeviceTag), end)) << eventLog();
            const size_t lost = events().find(link(1, kDeviceTag), end);
            EXPECT_TRUE(lost == EventRecorder::npos || lost > polled) << eventLog();
        }
        EXPECT_TRUE(probesAnswered(c.minProbes)) << simulator().log();
        ZNCPH_RemoveDeviceFromList(deviceId_);
        added_.clear();
        events().clear();
    }
}

TEST_F(DeviceControl, CommandQueuedBehindAPollWaitsForItsOwnAcknowledgement)
{
    // Replies are held back, so the command is sent while a poll is still unanswered.
    std::vector<std::string> options = kFastRestart;
    // Replies are held for 200 ms, and the 1000 ms period leaves time for the poll's reply and
    // then the acknowledgement.
    options.insert(options.end(), {"--delay", "200"});
    constexpr uint32_t kPeriodMs = 1000;  // time for the poll's reply and then the acknowledgement
    deviceId_ = newDeviceId();
    startSimulator(deviceId_, options);
    bringOnline(deviceId_, kPeriodMs, kDeviceTag);
    const size_t polled = events().size();
    ASSERT_TRUE(waitFor(link(3, kDeviceTag), polled)) << eventLog();  // a poll went out in the session

    const size_t from = events().size();
    const uint32_t parameters[3] = {12, kNormalMode, 0};
    ASSERT_EQ(ZNCPH_DeviceControl(deviceId_, kTypeCommand, parameters, kControlTag), 0);
    ASSERT_TRUE(waitFor(result(0, kNormalMode, 0), from)) << eventLog() << simulator().log();
    // Exactly one acceptance and one result, in that order: the poll's delayed reply is not taken
    // for the command's acknowledgement.
    EXPECT_TRUE(events().containsInOrder({accepted(kFastDeadlineMs), result(0, kNormalMode, 0)}, from))
        << eventLog();
    EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_ACCEPTED, {}}), 1u) << eventLog();
    EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_RESULT, {}}), 1u) << eventLog();
}

TEST_F(DeviceControl, NoAcknowledgementFailsWithMinus851ThenPollingResumes)
{
    const size_t from = sendCommand({"--no-ack"}, kNormalMode, 0);
    // Without an acknowledgement the command ends with -851 and is never accepted. Polling then
    // reports parameters again.
    ASSERT_TRUE(waitFor(withTag(result(-851), kControlTag), from)) << eventLog() << simulator().log();
    const size_t failed = events().find(result(-851), from);
    EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_ACCEPTED, {}}), 0u);
    EXPECT_EQ(events().count({ZNCPH_EVENT_CONTROL_RESULT, {}}), 1u);
    EXPECT_TRUE(waitFor(testsupport::parameters(kDeviceTag), failed)) << eventLog();
}

TEST_F(DeviceControl, ShutdownIsAcceptedThenLinkLostThenDone)
{
    deviceId_ = newDeviceId();
    startSimulator(deviceId_, kFastRestart);
    bringOnline(deviceId_, kShortPeriodMs, kDeviceTag);
    const size_t from = events().size();
    // Shutdown takes a single parameter, 4 here.
    const uint32_t shutdown[1] = {4};
    ASSERT_EQ(ZNCPH_DeviceControl(deviceId_, kTypeShutdown, shutdown, kControlTag), 0);
    ASSERT_TRUE(waitFor(result(0, 0, 0), from)) << eventLog() << simulator().log();
    const size_t done = events().find(result(0, 0, 0), from);
    ASSERT_TRUE(waitFor(link(2, kDeviceTag), done)) << "polling again" << eventLog();
    // Guards the two lookbacks below: the two events right before the result must be the
    // acceptance and then link 1.
    ASSERT_GE(done, from + 2);
    const std::vector<RecordedEvent> &e = events().events();
    EXPECT_TRUE(EventRecorder::matches(e[done - 2], withTag(accepted(kFastDeadlineMs), kControlTag)))
        << eventLog();
    EXPECT_TRUE(EventRecorder::matches(e[done - 1], link(1, kDeviceTag))) << eventLog();
    // The result itself carries the command's tag.
    EXPECT_EQ(e[done].tag, kControlTag);
}

TEST_F(DeviceControl, RemovingADeviceDuringARestartReportsTheCommandAbandonedThenTheLinkLost)
{
    // An acknowledgement deadline and a restart silence of 60 s each keep the device away for the
    // whole test.
    const size_t from = sendCommand({"--ack", "100:60000", "--restart-ms", "60000"}, kNormalMode, 0);
    ASSERT_TRUE(waitFor(accepted(60000), from)) << eventLog() << simulator().log();
    const size_t removing = events().size();
    ASSERT_EQ(ZNCPH_RemoveDeviceFromList(deviceId_), 0);
    added_.clear();
    // Removal reports within the call itself: exactly the abandoned result, then link 1.
    ASSERT_EQ(events().size(), removing + 2) << eventLog();
    EXPECT_TRUE(EventRecorder::matches(events().events()[removing],
                                       withTag(result(ZNCPH_RESULT_ABANDONED), kControlTag)))
        << eventLog();
    EXPECT_TRUE(EventRecorder::matches(events().events()[removing + 1], link(1, kDeviceTag))) << eventLog();
    // Nothing of the command runs on: no probe, no deadline.
    host().runFor(1000);
    // A second later nothing has followed, so no probe or deadline of the command outlived the
    // removal.
    EXPECT_EQ(events().size(), removing + 2) << eventLog();
}

TEST_F(DeviceControl, CommandWithoutSessionFailsAtOnceAndPollingResumes)
{
    constexpr uint32_t kPeriodMs = 2000;  // longer than the 1050 ms a session survives silence
    deviceId_ = newDeviceId();
    startSimulator(deviceId_, {"--silent"});
    ASSERT_EQ(addDevice(deviceId_, kPeriodMs, kDeviceTag), 0);
    // The silent simulator never answers, so the device reports link 1 without ever coming online.
    ASSERT_TRUE(waitFor(link(1, kDeviceTag))) << eventLog();

    const size_t from = events().size();
    const uint32_t parameters[3] = {12, kNormalMode, 0};
    // With no session the call returns -1, and before returning it reports result -1 and then link
    // 2.
    EXPECT_EQ(ZNCPH_DeviceControl(deviceId_, kTypeCommand, parameters, kControlTag), -1);
    ASSERT_EQ(events().size(), from + 2) << eventLog();
    EXPECT_TRUE(EventRecorder::matches(events().events()[from], withTag(result(-1, 0, 0), kControlTag)))
        << eventLog();
    EXPECT_TRUE(EventRecorder::matches(events().events()[from + 1], link(2, kDeviceTag))) << eventLog();
}

}  // namespace
