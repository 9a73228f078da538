#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace credentials {

// The login user name, the password of this run and the password checksum. The password is
// never stored: "lanlocator.conf" keeps the user and a 32-character checksum in [general],
// and device keys are sealed with a key derived from user and password (AES-128-CBC).
class CCredentialStore {
public:
    static constexpr size_t kMaxTextLength = 63;  // user name, password
    static constexpr size_t kChecksumLength = 32;
    static constexpr size_t kMaxDeviceKeyLength = 22;
    static constexpr size_t kSealedKeyLength = 64;
    static constexpr const char *kDefaultUser = "admin";
    static constexpr const char *kConfigFileName = "lanlocator.conf";

    enum State {
        kNoChecksum = 0,       // no "checksum" in the file, or no file
        kDamagedChecksum = 1,  // "checksum" present but not 32 characters
        kChecksumPresent = 2,
    };

    using Key = std::array<uint8_t, 16>;

    CCredentialStore();  // state 0, user "admin", no password
    // Reads [general] "user" and "checksum" of an INI file ('#' comments); a missing file
    // leaves state 0. False with the errno value in `error` when the file is there but cannot
    // be read: that is no file without a password, and the start must end.
    [[nodiscard]] bool load(const std::string &path, int &error);
    // The same from the file's text.
    void parse(const std::string &text);

    State state() const { return state_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    const std::string &checksum() const { return checksum_; }

    // Each truncated to 63 bytes.
    void setCredentials(std::string_view user, std::string_view password);
    // Checksum of the current user and password; also becomes the stored checksum.
    std::string computeChecksum();
    // True when (user, password) give the stored checksum; they then become the current
    // credentials. On false the store is unchanged.
    bool verify(std::string_view user, std::string_view password);

    // Cipher key and initialisation vector of the current user and password.
    Key deriveKey() const;
    static Key deriveVector(const Key &key);

    // "key=" + deviceKey (at most 22 bytes) sealed into 64 characters of the checksum alphabet.
    std::string sealDeviceKey(std::string_view deviceKey) const;
    // The device key of a sealed value; nullopt when the value is not 64 characters long or
    // was not sealed under the current credentials.
    std::optional<std::string> unsealDeviceKey(std::string_view sealed) const;

private:
    static int onConfigValue(void *store, const char *section, const char *key, const char *value);
    void takeChecksum(std::string_view value);

    State state_ = kNoChecksum;
    std::string user_;
    std::string password_;
    std::string checksum_;
};

// The process-wide store: state 0 and user "admin" until a front end loads it from the working
// directory's "lanlocator.conf".
CCredentialStore &credentialStore();

}  // namespace credentials
