/*
 * Tests CCredentialStore. Key, vector and checksum derived from a user and password are compared
 * with fixed expected values. verify must leave the store unchanged on a wrong login and take the
 * password on a right one, and user and password are cut to 63 bytes. Device keys sealed into
 * fixed-length hex text must unseal only under the same user and password. The ConfigFile fixture
 * gives each test its own file path, so the General section loading can be checked for its states,
 * its defaults and its read errors.
 */
#include "lanlocator/credentials/credential_store.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using credentials::CCredentialStore;

namespace {

// Expected values computed independently (Python "cryptography" AES) from the fixed constants.
struct Known {
    // Expected results as text: key and vector as lowercase hex, the checksum in the uppercase
    // form the store returns.
    const char *user, *password, *key, *vector, *checksum;
};
const std::string kLongPassword(60, 'x');  // longer than the key constant: 60 derivation steps
// Three cases: a short password, the long one, and a non-ASCII user and password.
const Known kKnown[] = {
    {"admin", "secret", "26946db0a588fc7e786c097557c4fa5e", "64288b3546349f3eab9e98c68051c4d5",
     "E581A32B77A833F3C7FC0E982B3E6FA9"},
    {"admin", kLongPassword.c_str(), "2bdcd83a5909d679bdda1bde5940c9a9", "51a525664db3a2ef0a52c574d33b354c",
     "E75016DF520D3BDCC84224A70192EB59"},
    {"engineer", "Пароль", "7f3e7b4e96347e7ba84883958852a956", "3d33fb05d0d3d811fb1d39773d1fdd7c",
     "CDAED9DBDE00AD3A8C09708D331AF187"},
};

// Two lowercase hex digits per byte, to match the key and vector strings; byte has room for the
// two digits and the terminating NUL.
std::string hex(const CCredentialStore::Key &key)
{
    std::string text;
    char byte[3];
    for (uint8_t b : key) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name give each test its own file, even when several test
        // processes run at once.
        path_ = std::filesystem::temp_directory_path() /
                ("locator_conf_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { std::filesystem::remove(path_); }
    // The ofstream truncates on open, so each write replaces the whole file, as the looping tests
    // need.
    void write(const std::string &text) { std::ofstream(path_) << text; }

    std::filesystem::path path_;
};

}  // namespace

TEST(CredentialStore, DerivesKeyVectorAndChecksum)
{
    for (const Known &k : kKnown) {
        CCredentialStore store;
        store.setCredentials(k.user, k.password);
        EXPECT_EQ(hex(store.deriveKey()), k.key) << k.password;
        // deriveVector is static and takes a key, so the vector depends on the credentials only
        // through deriveKey.
        EXPECT_EQ(hex(CCredentialStore::deriveVector(store.deriveKey())), k.vector) << k.password;
        EXPECT_EQ(store.computeChecksum(), k.checksum) << k.password;
        // computeChecksum both returns the checksum and stores it where checksum() reads it.
        EXPECT_EQ(store.checksum(), k.checksum);
    }
}

TEST(CredentialStore, VerifyKeepsTheStoreOnFailure)
{
    CCredentialStore store;
    store.setCredentials("admin", "secret");
    store.computeChecksum();
    store.setCredentials("admin", "");  // as after loading: no password yet

    // Both a different case in the password and one in the user name must fail, so the comparison
    // is case-sensitive for both.
    EXPECT_FALSE(store.verify("admin", "Secret"));
    EXPECT_FALSE(store.verify("Admin", "secret"));
    // A failed verify leaves the password empty and the stored checksum as it was.
    EXPECT_EQ(store.password(), "");
    EXPECT_EQ(store.checksum(), kKnown[0].checksum);

    EXPECT_TRUE(store.verify("admin", "secret"));
    EXPECT_EQ(store.password(), "secret");
}

TEST(CredentialStore, TruncatesUserAndPasswordTo63Bytes)
{
    CCredentialStore store;
    store.setCredentials(std::string(80, 'u'), std::string(70, 'p'));
    EXPECT_EQ(store.user(), std::string(63, 'u'));
    EXPECT_EQ(store.password(), std::string(63, 'p'));
    const std::string checksum = store.computeChecksum();
    // The 100-byte password is cut to 63 bytes before the check, so it matches the stored 63 'p's,
    // and the checksum is unchanged.
    EXPECT_TRUE(store.verify(std::string(63, 'u'), std::string(100, 'p')));
    EXPECT_EQ(store.checksum(), checksum);
}

TEST(CredentialStore, EmptyCredentialsStillDeriveAKey)
{
    CCredentialStore store;
    store.setCredentials("", "");
    // Even with both inputs empty, the checksum has its full length.
    EXPECT_EQ(store.computeChecksum().size(), CCredentialStore::kChecksumLength);
}

TEST(CredentialStore, SealsAndUnsealsDeviceKeys)
{
    CCredentialStore store;
    store.setCredentials("admin", "secret");
    // Sealing is deterministic: the same credentials and key always give this exact text.
    EXPECT_EQ(store.sealDeviceKey("0123456789abcdefABCDEF"),
              "7838B77E8B6978BBB1732CC4573BCCC3E529BA5DFC72FD36A98131785D26817A");
    // Covers a typical key, an empty one, a short one and one longer than kMaxDeviceKeyLength,
    // which unseals cut to that length.
    for (const std::string key :
         {"0123456789abcdefABCDEF", "", "short key", "0123456789abcdefABCDEFtoo long"}) {
        const std::string sealed = store.sealDeviceKey(key);
        ASSERT_EQ(sealed.size(), CCredentialStore::kSealedKeyLength);
        // Sealed text uses only uppercase hex digits.
        EXPECT_EQ(sealed.find_first_not_of("FEDCBA9876543210"), std::string::npos);
        EXPECT_EQ(store.unsealDeviceKey(sealed), key.substr(0, CCredentialStore::kMaxDeviceKeyLength));
    }
    const std::string sealed = store.sealDeviceKey("devicekey");
    // A sealed text one character short, or with one valid character too many, is refused rather
    // than decoded.
    EXPECT_FALSE(store.unsealDeviceKey(sealed.substr(0, 63)));
    EXPECT_FALSE(store.unsealDeviceKey(sealed + "F"));
    // Characters outside the alphabet are skipped; the short block decrypts to garbage.
    EXPECT_FALSE(store.unsealDeviceKey("xx" + sealed.substr(2)));
}

TEST(CredentialStore, ShortDecodedBlockIsDecryptedAsItStands)
{
    CCredentialStore store;
    store.setCredentials("admin", "secret");
    // "key=" and 12 characters fill the first block exactly. Two characters outside the
    // alphabet at the end leave the last byte zero, which garbles only the second block.
    const std::string sealed = store.sealDeviceKey("0123456789ab");
    const auto key = store.unsealDeviceKey(sealed.substr(0, 62) + "xx");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->starts_with("0123456789ab"));
    // Whatever the garbled second block gives, the key returned still keeps within
    // kMaxDeviceKeyLength.
    EXPECT_LE(key->size(), CCredentialStore::kMaxDeviceKeyLength);
}

TEST(CredentialStore, PasswordChangeMakesOldSealedKeysUnreadable)
{
    CCredentialStore store;
    store.setCredentials("admin", "old password");
    const std::string sealedOld = store.sealDeviceKey("devicekey");
    store.setCredentials("admin", "new password");
    const std::string sealedNew = store.sealDeviceKey("devicekey");
    EXPECT_FALSE(store.unsealDeviceKey(sealedOld));
    EXPECT_EQ(store.unsealDeviceKey(sealedNew), "devicekey");
    store.setCredentials("operator", "new password");  // the user name seals too
    // Changing only the user name also makes the earlier sealed key unreadable.
    EXPECT_FALSE(store.unsealDeviceKey(sealedNew));
}

TEST_F(ConfigFile, LoadsUserAndChecksumOfTheGeneralSection)
{
    // File text, the state load must report, and the user and checksum it must leave.
    struct {
        std::string text;
        CCredentialStore::State state;
        std::string user, checksum;
    } cases[] = {
        {"[General]\nUser = engineer\nCheckSum = E581A32B77A833F3C7FC0E982B3E6FA9\n",
         CCredentialStore::kChecksumPresent, "engineer", "E581A32B77A833F3C7FC0E982B3E6FA9"},
        {"[general]\nchecksum = E59FB0F46E34DAE29375D0A0283839B\n", CCredentialStore::kDamagedChecksum,
         "admin", ""},
        {"[general]\nchecksum = short\nchecksum = E581A32B77A833F3C7FC0E982B3E6FA9\n",
         CCredentialStore::kChecksumPresent, "admin", "E581A32B77A833F3C7FC0E982B3E6FA9"},
        {"[device1]\nuser = other\nchecksum = E581A32B77A833F3C7FC0E982B3E6FA9\n",
         CCredentialStore::kNoChecksum, "admin", ""},
        {"# comment\n[general]\n#checksum = E581A32B77A833F3C7FC0E982B3E6FA9\nuser = " +
             std::string(70, 'u') + "\n",
         CCredentialStore::kNoChecksum, std::string(63, 'u'), ""},
    };
    for (const auto &c : cases) {
        write(c.text);
        CCredentialStore store;
        int error = 0;
        // Every readable file loads successfully, even one with a damaged checksum; the problem
        // shows in state(), not in the result.
        EXPECT_TRUE(store.load(path_.string(), error));
        EXPECT_EQ(store.state(), c.state) << c.text;
        EXPECT_EQ(store.user(), c.user) << c.text;
        EXPECT_EQ(store.checksum(), c.checksum) << c.text;
    }
}

TEST_F(ConfigFile, MissingFileMeansNoPasswordYet)
{
    CCredentialStore store;
    int error = 0;
    EXPECT_TRUE(store.load(path_.string(), error));
    // An absent file loads as success with no checksum and the default user "admin".
    EXPECT_EQ(store.state(), CCredentialStore::kNoChecksum);
    EXPECT_EQ(store.user(), "admin");
}

// A file that is there but cannot be read is no file without a password: the load says so
// with the reason, whatever step failed.
TEST_F(ConfigFile, AFileThatCannotBeReadIsNotTakenForNoPassword)
{
    write("[general]\nuser = admin\nchecksum = E581A32B77A833F3C7FC0E982B3E6FA9\n");
    // Each case names a path that cannot be read as the file, with the errno value load must
    // report.
    const struct {
        const char *what;
        std::string path;
        int error;
    } cases[] = {
        {"a directory where the file should be: open works, read fails", path_.parent_path().string(),
         EISDIR},
        {"a path through a file", path_.string() + "/lanlocator.conf", ENOTDIR},
    };
    for (const auto &c : cases) {
        CCredentialStore store;
        int error = 0;
        // load returns false and puts the errno of the failing step in error.
        EXPECT_FALSE(store.load(c.path, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(ConfigFile, LoginAgainstAStoredChecksum)
{
    write("[general]\nuser = admin\nchecksum = E581A32B77A833F3C7FC0E982B3E6FA9\n");
    CCredentialStore store;
    int error = 0;
    ASSERT_TRUE(store.load(path_.string(), error));
    EXPECT_FALSE(store.verify("admin", "wrong"));
    // The user comes from the file; the right password verifies against the loaded checksum alone.
    EXPECT_TRUE(store.verify(store.user(), "secret"));
}
