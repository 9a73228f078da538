#pragma once
#include <string>

namespace credentials {
class CCredentialStore;
}

// Logs the user in before any device is read, with the first password found in: the
// password file when one is given, the systemd credential
// $CREDENTIALS_DIRECTORY/lanlocator-password, LANLOCATOR_PASSWORD; else on the terminal with
// hidden input. The user is LANLOCATOR_USER (default "admin") except on the terminal.
// Without a stored checksum the login sets the password. False with the reason when refused.
bool consoleLogin(credentials::CCredentialStore &store, const std::string &passwordFile, std::string &reason);

// One line from standard input after the prompt; echo off while reading when hidden and
// standard input is a terminal.
bool readTerminalLine(const char *prompt, bool hidden, std::string &line);
