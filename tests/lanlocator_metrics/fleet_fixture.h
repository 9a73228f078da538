#pragma once
#include "lanlocator/devices/device_manager.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace metricstest {

// The login of these tests: the password and its checksum must never be served.
inline constexpr const char *kPassword = "pw-7Qx9-never-served";
inline constexpr const char *kDeviceKey = "KEY-4711-never-served";
inline constexpr const char *kAwkwardName = "Щит \"А\" \\ 1";

// A manager that was never started with two devices driven by hand as the switch library
// would drive them: "Щит "А" \ 1" (configured address 10.0.0.9, secret key) online with a
// full parameter report and two failed commands, "Beta" never registered.
class WatchedFleet : public ::testing::Test {
protected:
    void SetUp() override;

    devicetest::TempDir dir_;
    CDeviceManager manager_;
    CDeviceRecord *shield_ = nullptr;
    CDeviceRecord *beta_ = nullptr;
};

}  // namespace metricstest
