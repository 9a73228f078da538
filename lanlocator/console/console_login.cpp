#include "lanlocator/console/console_login.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace ids = resources::ids;

namespace {

constexpr int kTerminalAttempts = 3;
constexpr const char *kPasswordVariable = "LANLOCATOR_PASSWORD";
constexpr const char *kUserVariable = "LANLOCATOR_USER";

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

// One line from the terminal; echo off while reading when hidden.
bool readLine(const char *prompt, bool hidden, std::string &line)
{
    std::cerr << prompt << std::flush;
    termios saved{};
    const bool echoOff = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    return ok;
}

bool setPassword(credentials::CCredentialStore &store, const std::string &user, const std::string &password)
{
    store.setCredentials(user, password);
    store.computeChecksum();
    return store.verify(user, password);
}

bool terminalLogin(credentials::CCredentialStore &store, std::string &reason)
{
    const bool setting = store.state() != credentials::CCredentialStore::kChecksumPresent;
    if (store.state() == credentials::CCredentialStore::kNoChecksum)
        std::cerr << text(ids::kFirstLogin) << '\n';
    else if (store.state() == credentials::CCredentialStore::kDamagedChecksum)
        std::cerr << text(ids::kChecksumDamaged) << '\n';
    for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
        std::string user;
        std::string password;
        const std::string userPrompt = "User [" + store.user() + "]: ";
        if (!readLine(userPrompt.c_str(), false, user) || !readLine("Password: ", true, password))
            break;
        if (user.empty())
            user = store.user();
        if (password.empty())
            continue;
        if (setting) {
            std::string confirmation;
            if (!readLine("Confirm password: ", true, confirmation))
                break;
            if (confirmation != password) {
                std::cerr << text(ids::kPasswordMismatch) << '\n';
                continue;
            }
            if (setPassword(store, user, password))
                return true;
        } else if (store.verify(user, password)) {
            return true;
        }
        std::cerr << text(ids::kLoginRefused) << '\n';
    }
    reason = text(ids::kLoginRefused);
    return false;
}

}  // namespace

bool consoleLogin(credentials::CCredentialStore &store, std::string &reason)
{
    if (const char *password = std::getenv(kPasswordVariable)) {
        const char *userVariable = std::getenv(kUserVariable);
        const std::string user =
            userVariable && *userVariable ? userVariable : credentials::CCredentialStore::kDefaultUser;
        if (!*password) {
            reason = std::string(kPasswordVariable) + " is empty";
            return false;
        }
        if (store.state() != credentials::CCredentialStore::kChecksumPresent)
            return setPassword(store, user, password);
        if (store.verify(user, password))
            return true;
        reason = text(ids::kLoginRefused);
        return false;
    }
    if (!isatty(STDIN_FILENO)) {
        reason = std::string("no terminal to log in on: set ") + kPasswordVariable;
        return false;
    }
    return terminalLogin(store, reason);
}
