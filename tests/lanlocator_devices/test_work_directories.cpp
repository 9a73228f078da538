/*
 * Tests chooseWorkDirectories, which picks the configuration and log directories from the
 * --workdir option and the program's directory. A workdir is used for both, and a missing one is
 * refused with an error that names it. With no workdir, both stay beside a writable program
 * directory. SetUp points the XDG variables into a scratch directory that no case may create.
 */
#include "lanlocator/devices/work_directories.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The installed layout's side (XDG directories) runs in the package suite, from an unpacked
// package; here the program runs from the build tree, whose directory is writable.
class WorkDirectoriesChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (scratch_.path() / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch_.path() / "state").c_str(), 1);
        fs::create_directories(program_);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
    }
    // True if anything created either XDG directory, which none of these cases should do.
    bool touchedXdg() const
    {
        return fs::exists(scratch_.path() / "config") || fs::exists(scratch_.path() / "state");
    }

    devicetest::TempDir scratch_;
    // Declared after scratch_, so scratch_ is built first and its path is ready for this
    // initializer.
    const fs::path program_ = scratch_.path() / "bin";
};

TEST_F(WorkDirectoriesChoice, TheWorkdirOptionHoldsBothFiles)
{
    std::string error;
    const auto chosen = chooseWorkDirectories(scratch_.path().string(), program_.string(), error);
    ASSERT_TRUE(chosen) << error;
    EXPECT_EQ(chosen->configuration, scratch_.path().string());
    EXPECT_EQ(chosen->logs, scratch_.path().string());
    EXPECT_FALSE(touchedXdg());
}

TEST_F(WorkDirectoriesChoice, AMissingWorkdirIsRefusedWithItsName)
{
    std::string error;
    const std::string missing = (scratch_.path() / "missing").string();
    EXPECT_FALSE(chooseWorkDirectories(missing, program_.string(), error));
    EXPECT_EQ(error, "the working directory " + missing + " does not exist");
    EXPECT_FALSE(touchedXdg());
}

TEST_F(WorkDirectoriesChoice, AWritableProgramDirectoryKeepsTheFilesBesideTheProgram)
{
    std::string error;
    // An empty workdir string is taken as no option given.
    const auto chosen = chooseWorkDirectories("", program_.string(), error);
    ASSERT_TRUE(chosen) << error;
    EXPECT_EQ(chosen->configuration, program_.string());
    EXPECT_EQ(chosen->logs, program_.string());
    EXPECT_FALSE(touchedXdg());
}

}  // namespace
