/*
 * Tests the console start-up hooks. It checks how a --metrics endpoint is parsed, both alone and
 * through ConsoleOptions::parse. It also checks where consoleLogin takes a password from: a file,
 * a systemd credential or the environment. The PasswordSources fixture saves and unsets the three
 * variables the login reads before each test and restores them afterwards, so the tests neither
 * depend on nor change the caller's environment.
 */
#include "lanlocator/console/console_login.h"
#include "lanlocator/console/console_options.h"
#include "lanlocator/credentials/credential_store.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A bare port binds loopback only. An address must be a literal IPv4 followed by a non-empty port;
// names, IPv6 brackets, signs, empty text and ports above 65535 are refused.
TEST(MetricsOption, OnlyAPortMeansLoopback)
{
    const struct {
        const char *text;
        const char *address;  // null: refused
        uint16_t port;
    } cases[] = {
        {"9722", "127.0.0.1", 9722},
        {"0", "127.0.0.1", 0},
        {"0.0.0.0:9722", "0.0.0.0", 9722},
        {"192.168.1.5:80", "192.168.1.5", 80},
        {"65535", "127.0.0.1", 65535},
        {"", nullptr, 0},
        {"abc", nullptr, 0},
        {"65536", nullptr, 0},
        {"-1", nullptr, 0},
        {"+80", nullptr, 0},
        {"localhost:9722", nullptr, 0},
        {":9722", nullptr, 0},
        {"10.0.0.1:", nullptr, 0},
        {"[::1]:9722", nullptr, 0},
    };
    for (const auto &c : cases) {
        const std::optional<MetricsEndpoint> endpoint = parseMetricsEndpoint(c.text);
        // Presence must match before any field is compared; c.text names the failing case in each
        // message.
        ASSERT_EQ(endpoint.has_value(), c.address != nullptr) << c.text;
        if (endpoint) {
            EXPECT_EQ(endpoint->address, c.address) << c.text;
            EXPECT_EQ(endpoint->port, c.port) << c.text;
        }
    }
    // A bare port also goes through the full option parser, alongside --password-file, and keeps
    // its port there.
    const char *argv[] = {"lanlocator", "--console", "--metrics", "9722", "--password-file", "/run/pw"};
    std::string error;
    const std::optional<ConsoleOptions> options =
        ConsoleOptions::parse(int(std::size(argv)), const_cast<char **>(argv), error);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->metrics);
    EXPECT_EQ(options->metrics->port, 9722);
    EXPECT_EQ(options->passwordFile, "/run/pw");
    // A refused endpoint fails the whole parse, and the error names the option.
    const char *bad[] = {"lanlocator", "--metrics", "localhost:1"};
    EXPECT_FALSE(ConsoleOptions::parse(int(std::size(bad)), const_cast<char **>(bad), error));
    EXPECT_NE(error.find("--metrics"), std::string::npos) << error;
}

// The login's sources without a terminal, in their order of precedence.
class PasswordSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devicetest::loadEnglishBundle());
        for (const char *name : kVariables) {
            const char *value = std::getenv(name);
            // A variable that was unset is recorded as nullopt, so TearDown unsets it again
            // instead of setting it to an empty value.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // reason_ is cleared first, so each check reads only the reason from this call.
    bool login(const std::string &file = {})
    {
        reason_.clear();
        return consoleLogin(store_, file, reason_);
    }

    static constexpr const char *kVariables[] = {"LANLOCATOR_PASSWORD", "LANLOCATOR_USER",
                                                 "CREDENTIALS_DIRECTORY"};
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
    devicetest::TempDir dir_;
    credentials::CCredentialStore store_;
    std::string reason_;
};

TEST_F(PasswordSources, APasswordFileSetsThenChecksThePassword)
{
    const std::string file = dir_.file("password");
    devicetest::writeFile(file, "first secret\nsecond line\n");
    ASSERT_TRUE(login(file)) << reason_;
    // Only the file's first line, without its newline, becomes the password; the second line is
    // ignored.
    EXPECT_EQ(store_.password(), "first secret");
    // The next start reads the checksum this login set.
    const std::string conf = dir_.file("lanlocator.conf");
    devicetest::writeFile(conf, "[general]\nuser = admin\nchecksum = " + store_.checksum() + "\n");
    // A fresh store loaded from the written configuration holds only the checksum. Later logins
    // therefore check the file against it instead of setting a new one.
    store_ = {};
    int error = 0;
    ASSERT_TRUE(store_.load(conf, error));
    ASSERT_EQ(store_.state(), credentials::CCredentialStore::kChecksumPresent);

    // A CRLF ending is stripped as well, so this still matches; a different password is refused
    // and a reason is given.
    devicetest::writeFile(file, "first secret\r\n");
    EXPECT_TRUE(login(file)) << reason_;
    devicetest::writeFile(file, "wrong");
    EXPECT_FALSE(login(file));
    EXPECT_FALSE(reason_.empty());

    const struct {
        const char *content;  // null: no file at all
        const char *says;
    } refusals[] = {
        {nullptr, "cannot read"},
        {"", "holds no password"},
        {"\nfirst secret\n", "holds no password"},
    };
    // For each refusal the file is removed and rewritten only when content is given. The reason
    // must name both the cause and the file's path. An empty first line counts as no password even
    // though a later line holds one.
    for (const auto &r : refusals) {
        std::filesystem::remove(file);
        if (r.content)
            devicetest::writeFile(file, r.content);
        EXPECT_FALSE(login(file)) << (r.content ? r.content : "(none)");
        EXPECT_NE(reason_.find(r.says), std::string::npos) << reason_;
        EXPECT_NE(reason_.find(file), std::string::npos) << reason_;
    }
    // A single 8192-byte line is refused as too large.
    devicetest::writeFile(file, std::string(8192, 'x'));
    EXPECT_FALSE(login(file));
    EXPECT_NE(reason_.find("too large"), std::string::npos) << reason_;
}

TEST_F(PasswordSources, FileThenSystemdCredentialThenEnvironment)
{
    const std::string file = dir_.file("password");
    devicetest::writeFile(file, "from-file\n");
    std::filesystem::create_directory(dir_.path() / "credentials");
    devicetest::writeFile(dir_.file("credentials/lanlocator-password"), "from-credential");
    setenv("CREDENTIALS_DIRECTORY", dir_.file("credentials").c_str(), 1);
    setenv("LANLOCATOR_PASSWORD", "from-environment", 1);

    // A file wins over both other sources. Without a file the credential wins over the
    // environment, and once the credential is removed the environment is used.
    ASSERT_TRUE(login(file)) << reason_;
    EXPECT_EQ(store_.password(), "from-file");
    store_ = {};
    ASSERT_TRUE(login()) << reason_;
    EXPECT_EQ(store_.password(), "from-credential");
    store_ = {};
    std::filesystem::remove(dir_.file("credentials/lanlocator-password"));
    ASSERT_TRUE(login()) << reason_;
    EXPECT_EQ(store_.password(), "from-environment");
}

}  // namespace
