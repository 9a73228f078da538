/*
 * Tests how CDeviceManager::eventCallback moves a record's state, writes its log and stores
 * parameters. The events are fed by hand to a manager that was never started. Each payload here
 * starts with its own total size in bytes, and the record pointer is passed as the opaque tag the
 * callback takes. Command refusal, naming on apply and the demo identifier are checked on the same
 * unstarted manager.
 */
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/texts/parameter_rows.h"
#include "platform/last_error.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "zncp_switches/zncph.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace ids = resources::ids;

// A manager that was never started: records exist, no thread, no library, so events
// are fed by hand exactly as the switch library would deliver them.
class DeviceStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devicetest::loadEnglishBundle());
        devicetest::logIn();
        manager_.setWorkDirectory(dir_.path().string());
        record_ = manager_.addDevice();
        ASSERT_NE(record_, nullptr);
    }

    // Writes the state directly under the record's lock, so each case can start from any state.
    void setState(int state)
    {
        std::lock_guard<std::recursive_mutex> guard(record_->lock);
        record_->state = state;
    }
    void link(uint32_t code)
    {
        // The size 8 covers two 32-bit words: the size itself and the link code. The callback must
        // accept it and return 0.
        const uint32_t payload[] = {8, code};
        EXPECT_EQ(
            CDeviceManager::eventCallback(ZNCPH_EVENT_LINK, payload, reinterpret_cast<uintptr_t>(record_)),
            0);
    }
    void event(int kind, std::vector<uint32_t> payload)
    {
        // The return value is not checked here; refusals are tested with direct calls.
        CDeviceManager::eventCallback(kind, payload.data(), reinterpret_cast<uintptr_t>(record_));
    }
    void setPending(const char *literal)
    {
        std::lock_guard<std::recursive_mutex> guard(record_->lock);
        // pendingCommand holds a pointer to one of the manager's command constants, and the tests
        // expect it to be nullptr once a command ends.
        record_->pendingCommand = literal;
    }
    bool logHas(uint32_t stringId, const std::string &argument = {})
    {
        std::string format = resources::loadString(stringId).value_or("?");
        // The fixed text of the format before its first placeholder, skipping the format's first
        // character, must appear in a logged line. An empty argument matches any line.
        const std::string prefix = format.substr(1, format.find('%') - 1);
        // The log is held locked while its entries are read.
        eventlog::LogLock lock(record_->eventLog);
        for (size_t i = 0; i < record_->eventLog.count(); ++i) {
            const std::string line = record_->eventLog.entry(i);
            if (line.find(prefix) != std::string::npos && line.find(argument) != std::string::npos)
                return true;
        }
        return false;
    }

    devicetest::TempDir dir_;
    CDeviceManager manager_;
    CDeviceRecord *record_ = nullptr;
};

TEST_F(DeviceStates, LinkEventsMoveTheStateAsTabled)
{
    struct Case {
        int from;
        uint32_t code;
        int to;
    };
    // Codes 0 and 4 go to Idle, and 1 drops to Not answering. Code 2 moves Not answering to
    // Connecting, and 3 brings Connecting or Not answering Online. Restarting and Shutting down
    // ignore 2 and 3, Online ignores 2, and the unknown code 9 changes nothing. Each case sets its
    // starting state first, so their order does not matter.
    const Case cases[] = {
        {kStateNotAnswering, 0, kStateIdle},         {kStateOnline, 4, kStateIdle},
        {kStateConnecting, 1, kStateNotAnswering},   {kStateRestarting, 1, kStateNotAnswering},
        {kStateNotAnswering, 2, kStateConnecting},   {kStateOnline, 2, kStateOnline},
        {kStateRestarting, 2, kStateRestarting},     {kStateConnecting, 3, kStateOnline},
        {kStateNotAnswering, 3, kStateOnline},       {kStateRestarting, 3, kStateRestarting},
        {kStateShuttingDown, 3, kStateShuttingDown}, {kStateIdle, 9, kStateIdle},
    };
    for (const Case &c : cases) {
        setState(c.from);
        link(c.code);
        EXPECT_EQ(record_->currentState(), c.to) << "state " << c.from << ", link code " << c.code;
    }
    // At least one change to Online was logged with the state's name from the bundle.
    EXPECT_TRUE(logHas(ids::kLogStateChanged, resources::loadString(ids::kStateOnline).value()));
}

TEST_F(DeviceStates, ARestartRunsThroughRestartingBackToOnline)
{
    setState(kStateOnline);
    setPending(CDeviceManager::kRebootInNormalMode);
    // With a reboot pending, the three-word acceptance moves Online to Restarting and logs the
    // command by name.
    event(ZNCPH_EVENT_CONTROL_ACCEPTED, {12, 0, 3000});
    EXPECT_EQ(record_->currentState(), kStateRestarting);
    EXPECT_TRUE(logHas(ids::kLogCommandAccepted, "RebootInNormalMode"));

    link(3);  // an answer while restarting changes nothing
    EXPECT_EQ(record_->currentState(), kStateRestarting);

    // The four-word result ends the restart: the record is Online again, the pending command is
    // cleared and its result 0 is stored.
    event(ZNCPH_EVENT_CONTROL_RESULT, {16, 0, 4, 0});
    EXPECT_EQ(record_->currentState(), kStateOnline);
    std::lock_guard<std::recursive_mutex> guard(record_->lock);
    EXPECT_EQ(record_->pendingCommand, nullptr);
    EXPECT_EQ(record_->commandResult, 0);
}

TEST_F(DeviceStates, ControlEventsWithoutAPendingCommandAreIgnored)
{
    setState(kStateOnline);
    // Without a pending command, neither the acceptance nor a failing result changes anything.
    event(ZNCPH_EVENT_CONTROL_ACCEPTED, {12, 0, 3000});
    event(ZNCPH_EVENT_CONTROL_RESULT, {8, uint32_t(-13)});
    EXPECT_EQ(record_->currentState(), kStateOnline);
}

TEST_F(DeviceStates, AFailedCommandIsLoggedAndALostLinkStaysNotAnswering)
{
    setState(kStateOnline);
    setPending(CDeviceManager::kShutdown);
    event(ZNCPH_EVENT_CONTROL_ACCEPTED, {12, 0, 3000});
    EXPECT_EQ(record_->currentState(), kStateShuttingDown);
    // A lost link overrides the command in progress. The later failure result keeps Not answering
    // and only logs the code.
    link(1);
    EXPECT_EQ(record_->currentState(), kStateNotAnswering);
    event(ZNCPH_EVENT_CONTROL_RESULT, {8, uint32_t(-13)});
    EXPECT_EQ(record_->currentState(), kStateNotAnswering);
    // The code was sent as uint32_t(-13), that is 4294967283, yet the log shows -13, so the result
    // is read as signed.
    EXPECT_TRUE(logHas(ids::kLogCommandFailed, "-13"));
}

TEST_F(DeviceStates, BadTagsAndKindsAreRefused)
{
    const uint32_t payload[] = {8, 3};
    // Tag 0 is refused with -1, while an unknown event kind 7 for a known record returns 0.
    EXPECT_EQ(CDeviceManager::eventCallback(ZNCPH_EVENT_LINK, payload, 0), -1);
    EXPECT_EQ(CDeviceManager::eventCallback(7, payload, reinterpret_cast<uintptr_t>(record_)), 0);
    // A record this manager does not hold (say, one already deleted) is never touched.
    CDeviceRecord stranger(&manager_);
    // The stranger points at this manager but is not among its records, so it is refused and its
    // state stays as constructed.
    EXPECT_EQ(
        CDeviceManager::eventCallback(ZNCPH_EVENT_LINK, payload, reinterpret_cast<uintptr_t>(&stranger)), -1);
    EXPECT_EQ(stranger.state, kStateNotRegistered);
    // A tag of a deleted record is refused before anything is read from it (the sanitizer
    // would see the read).
    CDeviceRecord *gone = manager_.addDevice();
    ASSERT_TRUE(manager_.deleteDevice(gone));
    EXPECT_EQ(CDeviceManager::eventCallback(ZNCPH_EVENT_LINK, payload, reinterpret_cast<uintptr_t>(gone)),
              -1);
}

TEST_F(DeviceStates, CommandsAreRefusedWhileConnectingOrBusy)
{
    setState(kStateConnecting);
    platform::setLastError(0);
    EXPECT_FALSE(manager_.rebootInNormalMode(record_, false));
    // A connecting record refuses both commands tried with error 5023, and no pending command is
    // set.
    EXPECT_EQ(platform::lastError(), 5023u);
    EXPECT_FALSE(manager_.shutdown(record_));
    EXPECT_EQ(platform::lastError(), 5023u);
    {
        std::lock_guard<std::recursive_mutex> guard(record_->lock);
        EXPECT_EQ(record_->pendingCommand, nullptr);
    }
    setState(kStateOnline);
    // An Online record that already has a command pending refuses another with the same error.
    setPending(CDeviceManager::kRebootInUpdateMode);
    EXPECT_FALSE(manager_.rebootInRecoverMode(record_));
    EXPECT_EQ(platform::lastError(), 5023u);
}

TEST_F(DeviceStates, ACommandWithoutTheLibraryFailsWithItsCodeInTheLog)
{
    setState(kStateOnline);
    EXPECT_FALSE(manager_.rebootInNormalMode(record_, true));
    // Without the library the command fails with 632, the log line carries the code in
    // parentheses, and the pending command is cleared again.
    EXPECT_EQ(platform::lastError(), 632u);
    EXPECT_TRUE(logHas(ids::kLogCommandNotSent, "(632)"));
    std::lock_guard<std::recursive_mutex> guard(record_->lock);
    EXPECT_EQ(record_->pendingCommand, nullptr);
}

TEST_F(DeviceStates, AParameterReportGivesTheParameterRowsTheirValues)
{
    setState(kStateOnline);
    std::vector<uint32_t> payload(29, 0);
    // 29 words of 4 bytes give the size 116. The block after the size word holds the 28 remaining
    // words.
    payload[0] = 116;
    uint32_t *block = payload.data() + 1;
    block[0] = 0x209;   // changed: mode, tag 2, response address
    block[26] = 0x209;  // present
    block[1] = 4;
    // The words 1, 2, 0x10 and 0x815 in block[4..7] are expected to appear as 1.2.10.0815 in the
    // change log, printed in hex with the last as four digits.
    block[4] = 1;
    block[5] = 2;
    block[6] = 0x10;
    block[7] = 0x815;
    block[27] = 0x0100007F;  // 127.0.0.1
    event(ZNCPH_EVENT_PARAMETERS, payload);
    EXPECT_TRUE(logHas(ids::kLogParametersReceived));
    EXPECT_TRUE(logHas(ids::kLogParameterChanged, "1.2.10.0815"));

    std::vector<std::string> rows;
    // Each row is flattened to "name: value" so the expected lines can be searched for whole.
    for (const texts::ParameterRow &row :
         texts::parameterRows(record_->parameters(), texts::bundleStrings(nullptr)))
        rows.push_back(row.name + ": " + row.value);
    const std::string label = resources::loadString(ids::kLabelResponseAddress).value();
    EXPECT_NE(std::find(rows.begin(), rows.end(), label + ": 127.0.0.1"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        resources::loadString(ids::kLabelMac).value() + ": 02:51:E3:14:00:65"),
              rows.end());
    std::lock_guard<std::recursive_mutex> guard(record_->lock);
    EXPECT_EQ(record_->lastAddress, 0x0100007Fu);  // the response address becomes the last address
}

TEST_F(DeviceStates, NamesStayUniqueAndDuplicatesAreDisabledOnApply)
{
    CDeviceRecord *second = manager_.addDevice();
    CDeviceRecord *third = manager_.addDevice();
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(record_->config.name, "Unnamed");
    // New records are named "Unnamed", with " (2)" and " (3)" appended on clashes.
    EXPECT_STREQ(second->config.name, "Unnamed (2)");
    EXPECT_STREQ(third->config.name, "Unnamed (3)");

    DeviceConfiguration edited = record_->configuration();
    std::strcpy(edited.name, "Node");
    edited.factoryNumber = 500;
    // Registration fails without the library, yet the new name is stored anyway.
    EXPECT_FALSE(manager_.applyConfiguration(record_, edited));  // no library to register with
    EXPECT_EQ(platform::lastError(), 632u);
    EXPECT_STREQ(record_->config.name, "Node");

    edited = second->configuration();
    std::strcpy(edited.name, "Node");
    edited.factoryNumber = 500;
    edited.timeout = 0;
    // edited is adjusted in place. The clashing name becomes "Node (2)", a record with the same
    // model and factory number disables it, and a timeout of 0 is raised to 3. The stored
    // configuration then equals the adjusted copy.
    manager_.applyConfiguration(second, edited);
    EXPECT_STREQ(edited.name, "Node (2)");
    EXPECT_EQ(edited.enabled, 0) << "same model and factory number as Node";
    EXPECT_EQ(edited.timeout, 3u);
    EXPECT_EQ(second->configuration(), edited);
    std::lock_guard<std::recursive_mutex> guard(second->lock);
    bool logged = false;
    // Both the record's lock and the log's lock are held while the entries are scanned for the
    // name.
    eventlog::LogLock lock(second->eventLog);
    for (size_t i = 0; i < second->eventLog.count(); ++i)
        logged = logged || second->eventLog.entry(i).find("Node") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(DeviceStates, TheDemoIdentifierFollowsFromTheDefaultModel)
{
    DeviceConfiguration c = DeviceConfiguration::defaults();
    c.factoryNumber = 100;
    // normalise derives deviceId. The factory number 100 is 0x64, the low bits of the expected
    // identifier, and everything else comes from the defaults.
    c.normalise();
    EXPECT_EQ(c.deviceId, 0xE3140064u);
    EXPECT_TRUE(c.isDemo());
}

}  // namespace
