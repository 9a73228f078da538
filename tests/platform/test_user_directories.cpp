/*
 * Checks how the per-user config and state directories are chosen from XDG_CONFIG_HOME,
 * XDG_STATE_HOME and HOME, and how makeUserDirectory creates a path. Each test works in a scratch
 * directory named after the process id, wiped before and after the test. ScopedVariable puts each
 * changed environment variable back when its scope ends. New levels must get mode 0700, existing
 * ones must keep their mode, a second call must succeed, and a file in the way must be reported.
 */
#include "platform/user_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

mode_t permissions(const fs::path &path)
{
    struct stat info {};
    // The mask keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const std::optional<std::string> &value) : name_(name)
    {
        // An unset variable is recorded as nullopt, so restoring it unsets it again.
        if (const char *old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }

private:
    void set(const std::optional<std::string> &value)
    {
        // The overwrite flag 1 replaces any current value.
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char *name_;
    std::optional<std::string> old_;
};

class UserDirectories : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = fs::temp_directory_path() / ("user_directories_" + std::to_string(::getpid()));
        // Clears anything left behind by an earlier run that had the same process id.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
};

TEST_F(UserDirectories, FollowTheXdgVariablesElseTheHomeDirectory)
{
    struct Case {
        std::optional<std::string> config, state;
        std::string expectedConfig, expectedState;
    };
    const Case cases[] = {
        {"/cfg", "/st", "/cfg/quelt-qv", "/st/quelt-qv"},
        {std::nullopt, std::nullopt, "/home/u/.config/quelt-qv", "/home/u/.local/state/quelt-qv"},
        {"", "", "/home/u/.config/quelt-qv", "/home/u/.local/state/quelt-qv"},
        // A relative value is not a base directory and is ignored.
        {"relative/cfg", "relative/st", "/home/u/.config/quelt-qv", "/home/u/.local/state/quelt-qv"},
    };
    // Fixing HOME makes the fallbacks predictable: an unset, empty or relative XDG value gives
    // /home/u/.config/quelt-qv and /home/u/.local/state/quelt-qv.
    ScopedVariable home("HOME", "/home/u");
    for (const Case &c : cases) {
        // Declared inside the loop, so each case's values are restored before the next case sets
        // its own.
        ScopedVariable config("XDG_CONFIG_HOME", c.config);
        ScopedVariable state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(platform::userConfigDirectory(), c.expectedConfig) << c.config.value_or("(unset)");
        EXPECT_EQ(platform::userStateDirectory(), c.expectedState) << c.state.value_or("(unset)");
    }
}

TEST_F(UserDirectories, MakesEveryMissingLevelPrivateAndLeavesExistingOnesAlone)
{
    // Setting the parent to 0755 shows that makeUserDirectory leaves existing levels alone while
    // new levels get 0700.
    fs::permissions(scratch_, fs::perms(0755));
    const fs::path target = scratch_ / "state/quelt-qv/logs";
    std::string error;
    ASSERT_TRUE(platform::makeUserDirectory(target.string(), error)) << error;
    EXPECT_EQ(permissions(scratch_), 0755u);
    for (const fs::path &made : {scratch_ / "state", scratch_ / "state/quelt-qv", target})
        EXPECT_EQ(permissions(made), 0700u) << made;
    // A second call finds everything in place.
    EXPECT_TRUE(platform::makeUserDirectory(target.string(), error)) << error;
}

TEST_F(UserDirectories, AFileInTheWayIsReported)
{
    std::ofstream(scratch_ / "config") << "not a directory";
    std::string error;
    EXPECT_FALSE(platform::makeUserDirectory((scratch_ / "config").string(), error));
    EXPECT_NE(error.find("is not a directory"), std::string::npos) << error;
    // A path below a plain file cannot be made, and the error says so with "cannot create".
    EXPECT_FALSE(platform::makeUserDirectory((scratch_ / "config/quelt-qv").string(), error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
