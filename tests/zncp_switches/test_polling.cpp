/*
 * End-to-end tests of the polling loop against a simulated device, reading the parameter events
 * that the host receives. Each device first reports link state 2, then 3, then its parameter
 * reports. Restarting the simulator with other options changes what the device replies between
 * polls. A test cuts the simulator's replies to force link state 1 (loss) and a new session. The
 * constants below give where each value sits in the event's payload words.
 */
#include "tests/zncp_switches/switch_fixture.h"

#include <arpa/inet.h>

namespace {

using namespace testsupport;

// Uses the full width of uintptr_t, so a tag that lost its upper bits would not match.
constexpr uintptr_t kTag = uintptr_t(0x7F00AABBCCDDull) << 8;

// Masks: mode, tag-7 address, tags 2..5, tag 6, kind, response address.
constexpr uint32_t kAllPresent = 0x001 | 0x004 | 0x008 | 0x010 | 0x020 | 0x040 | 0x080 | 0x100 | 0x200;
constexpr uint32_t kTag6Bit = 0x080;

// Payload word i of a parameter event is block word i - 1.
constexpr size_t kChanged = 1;
constexpr size_t kMode = 2;
constexpr size_t kTag7 = 4;
constexpr size_t kTag2 = 5;
constexpr size_t kTag6 = 21;
constexpr size_t kKindHigh = 25;
constexpr size_t kPresent = 27;
constexpr size_t kResponse = 28;

// Simulator options that give the same values as kFullReply in the ParameterReport unit tests:
// mode 4, kind 0x21, and tags 2, 6 and 7.
const std::vector<std::string> kValues = {"--mode",        "4",     "--kind",    "0x21",  "--tag",
                                          "2=1.2.03.0045", "--tag", "6=1.2.3.4", "--tag", "7=10.1.2.3"};

class Polling : public SwitchFixture {
protected:
    // Finds the last parameter event for kTag at or after from by calling find again from each
    // match.
    const RecordedEvent &lastParameters(size_t from = 0)
    {
        size_t at = EventRecorder::npos;
        for (size_t i = events().find(parameters(kTag), from); i != EventRecorder::npos;
             i = events().find(parameters(kTag), i + 1))
            at = i;
        EXPECT_NE(at, EventRecorder::npos) << eventLog();
        return events().events().at(at);
    }
};

TEST_F(Polling, DeviceComesOnlineWithItsParameters)
{
    const uint32_t id = newDeviceId();
    startSimulator(id, kValues);
    ASSERT_EQ(addDevice(id, kShortPeriodMs, kTag), 0);
    ASSERT_TRUE(waitFor(parameters(kTag))) << eventLog() << simulator().log();
    EXPECT_TRUE(events().containsInOrder({link(2, kTag), link(3, kTag), parameters(kTag)})) << eventLog();
    EXPECT_TRUE(EventRecorder::matches(events().events().front(), link(2, kTag))) << eventLog();

    const std::vector<uint32_t> &w = lastParameters().words;
    // 28 block words plus the leading word give 29.
    ASSERT_EQ(w.size(), 29u);
    EXPECT_EQ(w[kPresent], kAllPresent);
    EXPECT_EQ(w[kChanged], kAllPresent) << "first report: everything changed";
    EXPECT_EQ(w[kMode], 4u);
    // inet_addr returns the address in network byte order, which is how the tag-7 bytes come out
    // when stored.
    EXPECT_EQ(w[kTag7], inet_addr("10.1.2.3"));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + kTag2, w.begin() + kTag2 + 4),
              (std::vector<uint32_t>{1, 2, 3, 0x45}));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + kTag6, w.begin() + kTag6 + 4),
              (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(w[kKindHigh], 2u);
    EXPECT_EQ(w[kKindHigh + 1], 1u);
    EXPECT_EQ(w[kResponse], inet_addr("127.0.0.1"));

    // The next poll, one period later, reports nothing changed.
    const size_t from = events().size();
    ASSERT_TRUE(waitFor(parameters(kTag), from)) << eventLog();
    EXPECT_EQ(lastParameters(from).words[kChanged], 0u);
    EXPECT_EQ(events().count(link(1, kTag)), 0u) << eventLog();
}

// Once the simulator stops sending tag 6, the next report marks tag 6 changed and not present,
// while the value last reported stays in the block.
TEST_F(Polling, ParameterThatDisappearsIsChangedAndNoLongerPresent)
{
    const uint32_t id = newDeviceId();
    startSimulator(id, kValues);
    bringOnline(id, kShortPeriodMs, kTag);

    std::vector<std::string> withoutTag6 = kValues;
    withoutTag6.insert(withoutTag6.end(), {"--omit", "6"});
    startSimulator(id, withoutTag6);
    const size_t from = events().size();
    // Waits for the report that carries tag 6's changed bit; any reports before it changed
    // nothing.
    ASSERT_TRUE(host().runUntil(
        [&] {
            const size_t at = events().find(parameters(kTag), from);
            return at != EventRecorder::npos && (events().events()[at].words[kChanged] & kTag6Bit);
        },
        kWaitMs))
        << eventLog();
    const std::vector<uint32_t> &w = lastParameters(from).words;
    EXPECT_EQ(w[kChanged], kTag6Bit);
    EXPECT_EQ(w[kPresent], kAllPresent & ~kTag6Bit);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + kTag6, w.begin() + kTag6 + 4),
              (std::vector<uint32_t>{1, 2, 3, 4}))
        << "the old value stays";
}

// A reply with status 5 on tag 3 sends no report at all; once the first values return, the report
// shows the values from before.
TEST_F(Polling, ReplyWithStatusFiveIsDiscardedWhole)
{
    const uint32_t id = newDeviceId();
    startSimulator(id, kValues);
    bringOnline(id, kShortPeriodMs, kTag);

    // New values, but tag 3 marks the reply invalid: no report at all.
    std::vector<std::string> tainted = {"--mode",       "3",  "--kind", "0x55", "--tag", "2=9.9.09.0009",
                                        "--tag-status", "3=5"};
    startSimulator(id, tainted);
    const size_t from = events().size();
    host().runFor(5 * kShortPeriodMs);
    EXPECT_EQ(events().find(parameters(kTag), from), EventRecorder::npos) << eventLog();
    ASSERT_GE(events().count(link(3, kTag)), 1u) << "polls went on";

    // Back to the first values: nothing changed since the last report.
    startSimulator(id, kValues);
    const size_t again = events().size();
    ASSERT_TRUE(waitFor(parameters(kTag), again)) << eventLog();
    const std::vector<uint32_t> &w = lastParameters(again).words;
    EXPECT_EQ(w[kMode], 4u);
    // The first part of tag 2 is 1 again, so the tainted 9.9.09.0009 was never stored.
    EXPECT_EQ(w[kTag2], 1u);
    EXPECT_EQ(w[kPresent], kAllPresent);
}

TEST_F(Polling, SilentDeviceLosesItsLinkAndReconnects)
{
    // Longer than the 1050 ms after which the protocol gives an unanswered session up.
    constexpr uint32_t kPeriodMs = 1500;
    const uint32_t id = newDeviceId();
    startSimulator(id, kValues);
    bringOnline(id, kPeriodMs, kTag);

    // Once the device stops answering, the link is lost (state 1), no report follows the loss, and
    // a new session starts (state 2).
    simulator().toggleSilent();
    const size_t from = events().size();
    ASSERT_TRUE(waitFor(link(1, kTag), from)) << eventLog() << simulator().log();
    const size_t lost = events().find(link(1, kTag), from);
    EXPECT_EQ(events().find(parameters(kTag), lost), EventRecorder::npos);
    ASSERT_TRUE(waitFor(link(2, kTag), lost)) << "a new session is tried" << eventLog();

    simulator().toggleSilent();
    ASSERT_TRUE(waitFor(parameters(kTag), lost)) << eventLog() << simulator().log();
    const RecordedEvent &back = lastParameters(lost);
    EXPECT_TRUE(
        events().containsInOrder({link(1, kTag), link(2, kTag), link(3, kTag), parameters(kTag)}, from))
        << eventLog();
    // A report after a lost link marks every present value as changed, even though the values are
    // the same as before.
    EXPECT_EQ(back.words[kChanged], kAllPresent) << "after a lost link everything counts as changed";
    EXPECT_EQ(back.words[kPresent], kAllPresent);
}

// Period 0 polls every 3000 ms, and changing the device's settings while its session is open
// leaves the session running.
TEST_F(Polling, PeriodZeroPollsEveryThreeSecondsAndChangeKeepsTheSession)
{
    constexpr uint32_t kDefaultPeriodMs = 3000;
    // Polls are never early; lateness on a loaded machine is allowed for.
    constexpr uint32_t kTickSlackMs = 20;
    const uint32_t id = newDeviceId();
    startSimulator(id, kValues);
    bringOnline(id, 0, kTag);
    size_t from = events().size();
    ASSERT_TRUE(waitFor(parameters(kTag), from, 2 * kWaitMs)) << eventLog();
    const uint32_t first = lastParameters().atMs;
    // Time from the first parameter event to the latest one, which must be at least one default
    // period less the slack.
    ASSERT_GE(first - events().events()[events().find(parameters(kTag))].atMs,
              kDefaultPeriodMs - kTickSlackMs);

    // New address and period 0 again: the open session goes on undisturbed, still every 3 s.
    ZncpDeviceConfig changed = deviceConfig(id, 0);
    changed.address = inet_addr("127.0.0.2");
    ASSERT_EQ(ZNCPH_ChangeDeviceParameters(&changed), 0);
    from = events().size();
    ASSERT_TRUE(waitFor(parameters(kTag), from, 2 * kWaitMs)) << eventLog();
    const RecordedEvent &next = lastParameters(from);
    EXPECT_GE(next.atMs - first, kDefaultPeriodMs - kTickSlackMs);
    EXPECT_EQ(next.words[kChanged], 0u);
    EXPECT_EQ(next.words[kResponse], inet_addr("127.0.0.1"));
    EXPECT_EQ(events().count(link(1, kTag)), 0u) << eventLog();
    EXPECT_EQ(events().count(link(2, kTag)), 1u) << "only the first session" << eventLog();
}

}  // namespace
