// Sealed device keys come from "lanlocator.conf", which anyone may edit: unsealing any text
// must be safe, and whatever it yields must seal and unseal back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lanlocator/credentials/credential_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static credentials::CCredentialStore store = [] {
        credentials::CCredentialStore s;
        s.setCredentials("admin", "fuzz");
        return s;
    }();
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    if (auto key = store.unsealDeviceKey(input)) {
        if (key->size() > credentials::CCredentialStore::kMaxDeviceKeyLength)
            __builtin_trap();
        if (store.unsealDeviceKey(store.sealDeviceKey(*key)) != key)
            __builtin_trap();
    }
    // The same bytes as user name and password: the checksum is always 32 alphabet characters.
    credentials::CCredentialStore other;
    other.setCredentials(input.substr(0, size / 2), input.substr(size / 2));
    const std::string checksum = other.computeChecksum();
    if (checksum.size() != 32 || checksum.find_first_not_of("FEDCBA9876543210") != std::string::npos)
        __builtin_trap();
    return 0;
}
