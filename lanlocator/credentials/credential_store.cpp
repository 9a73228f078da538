/*
 * Keeps the login user, password and password checksum, reads them from INI text, and seals device
 * keys with AES-128-CBC under a key derived from user and password. parse resets every field and
 * hands the text to the INI parser, whose callback onConfigValue picks "user" and "checksum" out
 * of [general]. deriveKey and deriveVector rebuild the key and vector from the current credentials
 * on each call to computeChecksum, sealDeviceKey or unsealDeviceKey. setCredentials or a
 * successful verify must therefore come first for sealing to match the login.
 */
#include "lanlocator/credentials/credential_store.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "lanlocator/credentials/aes128.h"
#include "lanlocator/storage/whole_file.h"
#include "qscrt/ini.h"

namespace credentials {

namespace {

// Fixed for good: files written with other values can be neither verified nor unsealed.
constexpr std::string_view kKeyConstant = "EVbfVxPBCpCPI0F8uN5bk2zCx6duPfsqLZMmz0IYrZLnJ2sXJ1D5W";
constexpr std::string_view kVectorConstant = "FIFQKHTTEVTXWZPIBYHCSYDYNWLVTAGPHQTWGUCHSMSFPCRK";
constexpr char kCheckBlock[64] = "tmh6ksil9jx2p25gj3ccaewna9va60dh8g5;w56xxixi3ylq9xhtnz37va2yx72";
static_assert(kKeyConstant.size() == 53 && kVectorConstant.size() == 48 && sizeof kCheckBlock == 64);

// Nibble d is written as kAlphabet[d].
constexpr std::string_view kAlphabet = "FEDCBA9876543210";
constexpr std::string_view kSealPrefix = "key=";
constexpr size_t kSealedBlockSize = 32;
constexpr uint32_t kLineBufferSize = 8192;
constexpr char kCommentChar = '#';
constexpr const char *kGeneralSection = "general";

std::string encode(const uint8_t *bytes, size_t size)
{
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        // The low nibble comes first, so byte 0x1F becomes kAlphabet[0xF] then kAlphabet[0x1],
        // that is "0E".
        text += kAlphabet[bytes[i] & 0x0F];
        text += kAlphabet[bytes[i] >> 4];
    }
    return text;
}

// Characters outside the alphabet are skipped; bytes not reached stay zero.
void decode(std::string_view text, uint8_t *bytes, size_t size)
{
    std::fill_n(bytes, size, 0);
    size_t nibbles = 0;
    for (char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            continue;
        // Stops once size bytes are full, so surplus text is ignored.
        if (nibbles / 2 >= size)
            break;
        // Even nibble counts fill the low half and odd ones the high half, mirroring encode; "0E"
        // gives 0xF and then 0x1 << 4, so 0x1F.
        bytes[nibbles / 2] |= static_cast<uint8_t>(nibbles % 2 ? value << 4 : value);
        ++nibbles;
    }
}

std::string_view truncated(std::string_view text)
{
    return text.substr(0, CCredentialStore::kMaxTextLength);
}

}  // namespace

int CCredentialStore::onConfigValue(void *user, const char *section, const char *key, const char *value)
{
    auto *store = static_cast<CCredentialStore *>(user);
    // Section and key names compare without regard to case; keys in other sections are ignored.
    if (strcasecmp(section, kGeneralSection) != 0)
        return 0;
    // A later "user" or "checksum" line overwrites an earlier one.
    if (strcasecmp(key, "user") == 0)
        store->user_ = truncated(value);
    if (strcasecmp(key, "checksum") == 0)
        store->takeChecksum(value);
    return 0;
}

CCredentialStore::CCredentialStore() : user_(kDefaultUser)
{
}

bool CCredentialStore::load(const std::string &path, int &error)
{
    const std::optional<std::string> text = storage::readFileIfAny(path, error);
    // Without text the empty string is parsed, which still resets every field to its default.
    parse(text.value_or(std::string()));
    return text.has_value();
}

void CCredentialStore::parse(const std::string &text)
{
    // Every field is reset first so nothing from an earlier load survives.
    state_ = kNoChecksum;
    user_ = kDefaultUser;
    password_.clear();
    checksum_.clear();
    std::string line(kLineBufferSize, '\0');
    ini_context context{};
    context.line_buf = line.data();
    context.line_buf_size = kLineBufferSize;
    context.user_value = this;
    context.comment_char = kCommentChar;
    context.on_value = onConfigValue;
    st_parse_ini_file(text.c_str(), &context);
}

void CCredentialStore::takeChecksum(std::string_view value)
{
    checksum_.clear();
    // Only exactly 32 characters are accepted; any other length records a damaged checksum and
    // leaves checksum_ empty.
    if (value.size() == kChecksumLength) {
        checksum_ = value;
        state_ = kChecksumPresent;
    } else {
        state_ = kDamagedChecksum;
    }
}

void CCredentialStore::setCredentials(std::string_view user, std::string_view password)
{
    user_ = truncated(user);
    password_ = truncated(password);
}

CCredentialStore::Key CCredentialStore::deriveKey() const
{
    // Every step overwrites its byte, so the key holds the last 16 steps. An empty user or
    // password adds nothing instead of dividing by zero.
    Key key{};
    // The step count covers every character of the longest of the three strings at least once.
    const size_t steps = std::max({kKeyConstant.size(), user_.size(), password_.size()});
    for (size_t i = 0; i < steps; ++i) {
        unsigned sum = static_cast<unsigned char>(kKeyConstant[i % kKeyConstant.size()]);
        if (!user_.empty())
            sum += static_cast<unsigned char>(user_[i % user_.size()]);
        if (!password_.empty())
            sum += static_cast<unsigned char>(password_[i % password_.size()]);
        // Sums above 255 keep their low byte; with 53 steps the last step, 52, lands in byte 52 %
        // 16 = 4.
        key[i % key.size()] = static_cast<uint8_t>(sum);
    }
    return key;
}

CCredentialStore::Key CCredentialStore::deriveVector(const Key &key)
{
    Key vector{};
    // The key's last byte sets the start, so vector byte i pairs constant character (s + i) % 48
    // with key byte (s + i) % 16; e.g. s = 20 starts at constant 20 and key byte 4.
    const size_t s = key[15];
    for (size_t i = 0; i < vector.size(); ++i)
        vector[i] = static_cast<uint8_t>(kVectorConstant[(s + i) % kVectorConstant.size()]) ^
                    key[(s + i) % key.size()];
    return vector;
}

std::string CCredentialStore::computeChecksum()
{
    const Key key = deriveKey();
    const Key vector = deriveVector(key);
    uint8_t cipher[sizeof kCheckBlock];
    // The 64-byte check text is encrypted as four CBC blocks, and only the second ciphertext block
    // is kept, encoded as 32 characters.
    Aes128(key.data())
        .encryptCbc(vector.data(), reinterpret_cast<const uint8_t *>(kCheckBlock), cipher, sizeof cipher);
    checksum_ = encode(cipher + Aes128::kBlockSize, Aes128::kBlockSize);
    return checksum_;
}

bool CCredentialStore::verify(std::string_view user, std::string_view password)
{
    // computeChecksum overwrites checksum_, so all three values are saved and put back on a
    // mismatch. An empty stored checksum never equals the 32-character result.
    const std::string keptUser = user_, keptPassword = password_, keptChecksum = checksum_;
    setCredentials(user, password);
    if (computeChecksum() == keptChecksum)
        return true;
    user_ = keptUser;
    password_ = keptPassword;
    checksum_ = keptChecksum;
    return false;
}

std::string CCredentialStore::sealDeviceKey(std::string_view deviceKey) const
{
    uint8_t block[kSealedBlockSize] = {};
    // The zero-filled block gets "key=" plus up to 22 key bytes, 26 of its 32 bytes, so a zero
    // follows the key for unsealing to find.
    std::memcpy(block, kSealPrefix.data(), kSealPrefix.size());
    deviceKey = deviceKey.substr(0, kMaxDeviceKeyLength);
    std::memcpy(block + kSealPrefix.size(), deviceKey.data(), deviceKey.size());
    const Key key = deriveKey();
    const Key vector = deriveVector(key);
    // Two CBC blocks are encrypted in place and encoded to 64 characters.
    Aes128(key.data()).encryptCbc(vector.data(), block, block, sizeof block);
    return encode(block, sizeof block);
}

std::optional<std::string> CCredentialStore::unsealDeviceKey(std::string_view sealed) const
{
    if (sealed.size() != kSealedKeyLength)
        return std::nullopt;
    uint8_t block[kSealedBlockSize];
    // decode skips characters outside the alphabet, so such characters in a 64-character value
    // leave trailing bytes zero.
    decode(sealed, block, sizeof block);
    const Key key = deriveKey();
    const Key vector = deriveVector(key);
    Aes128(key.data()).decryptCbc(vector.data(), block, block, sizeof block);
    const std::string_view plain(reinterpret_cast<const char *>(block), sizeof block);
    // The "key=" prefix is the only test that the value was sealed under the current credentials.
    if (!plain.starts_with(kSealPrefix))
        return std::nullopt;
    const std::string_view rest = plain.substr(kSealPrefix.size(), kMaxDeviceKeyLength);
    // The key ends at the first zero byte or after 22 bytes, whichever comes first.
    return std::string(rest.substr(0, rest.find('\0')));
}

CCredentialStore &credentialStore()
{
    // Built on the first call and shared by every caller for the rest of the process.
    static CCredentialStore store;
    return store;
}

}  // namespace credentials
