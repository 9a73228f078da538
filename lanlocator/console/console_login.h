#pragma once
#include <string>

namespace credentials {
class CCredentialStore;
}

// Logs the user in before any device is read: from LANLOCATOR_PASSWORD (user from
// LANLOCATOR_USER, default "admin"), else on the terminal with hidden input. Without a
// stored checksum the login sets the password. False with the reason when refused.
bool consoleLogin(credentials::CCredentialStore &store, std::string &reason);
