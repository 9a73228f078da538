#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/switch_host.h"
#include "tests/support/zncpsim_process.h"
#include "zncp_switches/zncph.h"

// Generous bounds: the suite runs on a loaded machine.
inline constexpr uint32_t kWaitMs = 10000;
inline constexpr uint32_t kShortPeriodMs = 400;

// Each test gets its own device identifier, its own simulator on a free port, and
// removes every device it added.
class SwitchFixture : public ::testing::Test {
protected:
    void SetUp() override { host(); }  // the library is initialised by the host's first use
    void TearDown() override;

    testsupport::SwitchHost &host() { return testsupport::SwitchHost::instance(); }
    testsupport::EventRecorder &events() { return host().events(); }

    // A fresh identifier of the default model, never the demo device's.
    static uint32_t newDeviceId();
    // Starts (or restarts on its port) the simulator for deviceId with extra options.
    void startSimulator(uint32_t deviceId, const std::vector<std::string> &options = {});
    testsupport::ZncpSimProcess &simulator() { return *sim_; }

    static ZncpDeviceConfig deviceConfig(uint32_t deviceId, uint32_t periodMs);
    // Adds a device and remembers to remove it.
    int addDevice(uint32_t deviceId, uint32_t periodMs, uintptr_t tag);
    // Adds a device and waits until it reported its parameters.
    void bringOnline(uint32_t deviceId, uint32_t periodMs, uintptr_t tag);

    bool waitFor(const testsupport::ExpectedEvent &expected, size_t from = 0, uint32_t ms = kWaitMs)
    {
        return host().waitFor(expected, ms, from);
    }
    std::string eventLog() const { return testsupport::SwitchHost::instance().events().dump(); }

    uint32_t deviceId_ = 0;
    std::vector<uint32_t> added_;
    std::unique_ptr<testsupport::ZncpSimProcess> sim_;
};
