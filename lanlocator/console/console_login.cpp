/*
 * Logs the console user in against the credential store before any device is read. consoleLogin
 * first looks for a password without a terminal: a given file, then a credential file under
 * $CREDENTIALS_DIRECTORY, then an environment variable. A source that is there but fails ends the
 * login with its reason, and the terminal is tried only when there is no source at all. Both paths
 * check against a stored checksum or, when none is present, set the password through setPassword.
 */
#include "lanlocator/console/console_login.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace ids = resources::ids;

namespace {

constexpr int kTerminalAttempts = 3;
constexpr const char *kPasswordVariable = "LANLOCATOR_PASSWORD";
constexpr const char *kUserVariable = "LANLOCATOR_USER";
constexpr const char *kCredentialsVariable = "CREDENTIALS_DIRECTORY";
constexpr const char *kCredentialName = "lanlocator-password";
// A password is at most 63 bytes; a larger file is not a password file.
constexpr std::streamsize kMaxPasswordFileBytes = 4096;

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

// Stores the pair, recomputes the checksum and then verifies the same pair, so true means the
// store now accepts this login.
bool setPassword(credentials::CCredentialStore &store, const std::string &user, const std::string &password)
{
    store.setCredentials(user, password);
    store.computeChecksum();
    return store.verify(user, password);
}

bool terminalLogin(credentials::CCredentialStore &store, std::string &reason)
{
    // Any state other than a present checksum, a damaged one included, makes this login set the
    // password rather than check it.
    const bool setting = store.state() != credentials::CCredentialStore::kChecksumPresent;
    if (store.state() == credentials::CCredentialStore::kNoChecksum)
        std::cerr << text(ids::kFirstLogin) << '\n';
    else if (store.state() == credentials::CCredentialStore::kDamagedChecksum)
        std::cerr << text(ids::kChecksumDamaged) << '\n';
    for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
        std::string user;
        std::string password;
        const std::string userPrompt = "User [" + store.user() + "]: ";
        // End of input on any prompt stops asking; the login is then refused without this
        // attempt's refusal line.
        if (!readTerminalLine(userPrompt.c_str(), false, user) ||
            !readTerminalLine("Password: ", true, password))
            break;
        if (user.empty())
            user = store.user();
        if (password.empty())
            continue;
        if (setting) {
            std::string confirmation;
            if (!readTerminalLine("Confirm password: ", true, confirmation))
                break;
            // A mismatch prints its own message, skips the refusal line below and uses up one
            // attempt.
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

// The first line of a password file, without its line end.
bool readPasswordFile(const std::string &path, std::string &password, std::string &reason)
{
    std::ifstream file(path, std::ios::binary);
    // One byte more than the limit is read so that an oversized file can be told from one of
    // exactly 4096 bytes: a 5000-byte file gives a gcount of 4097 and is refused.
    std::string content(size_t(kMaxPasswordFileBytes) + 1, '\0');
    if (file)
        file.read(content.data(), std::streamsize(content.size()));
    // Hitting end of file early sets the fail bit too, so only a failure without eof, such as a
    // file that does not open, is an error.
    if (!file && !file.eof()) {
        reason = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    content.resize(size_t(file.gcount()));
    if (content.size() > size_t(kMaxPasswordFileBytes)) {
        reason = "the password file " + path + " is too large to hold a password";
        return false;
    }
    // Cuts at the first carriage return or line feed, so both LF and CRLF line ends are dropped.
    password = content.substr(0, content.find_first_of("\r\n"));
    if (password.empty()) {
        reason = "the password file " + path + " holds no password";
        return false;
    }
    return true;
}

// Where the password comes from without a terminal: a file, a credential or the
// environment. False when none is there; reason says why a source that is there failed.
bool passwordWithoutTerminal(const std::string &passwordFile, std::string &password, std::string &source,
                             std::string &reason)
{
    if (!passwordFile.empty()) {
        source = passwordFile;
        return readPasswordFile(passwordFile, password, reason);
    }
    if (const char *directory = std::getenv(kCredentialsVariable); directory && *directory) {
        const std::string credential = std::string(directory) + "/" + kCredentialName;
        // A credentials directory without this file falls through to the environment variable.
        if (access(credential.c_str(), F_OK) == 0) {
            source = credential;
            return readPasswordFile(credential, password, reason);
        }
    }
    if (const char *variable = std::getenv(kPasswordVariable)) {
        // Setting source first makes an empty variable a failed source rather than a missing one.
        source = kPasswordVariable;
        password = variable;
        if (password.empty())
            reason = std::string(kPasswordVariable) + " is empty";
        return !password.empty();
    }
    return false;
}

}  // namespace

bool consoleLogin(credentials::CCredentialStore &store, const std::string &passwordFile, std::string &reason)
{
    std::string password;
    std::string source;
    if (passwordWithoutTerminal(passwordFile, password, source, reason)) {
        const char *userVariable = std::getenv(kUserVariable);
        // Only the non-terminal path takes the user from the environment; an unset or empty
        // variable gives the store's default user.
        const std::string user =
            userVariable && *userVariable ? userVariable : credentials::CCredentialStore::kDefaultUser;
        if (store.state() != credentials::CCredentialStore::kChecksumPresent)
            return setPassword(store, user, password);
        if (store.verify(user, password))
            return true;
        reason = text(ids::kLoginRefused);
        return false;
    }
    // A source was found but failed, and reason already says why; the terminal is not tried then.
    if (!source.empty())
        return false;
    if (!isatty(STDIN_FILENO)) {
        reason =
            std::string("no terminal to log in on: set ") + kPasswordVariable + " or use --password-file";
        return false;
    }
    return terminalLogin(store, reason);
}

bool readTerminalLine(const char *prompt, bool hidden, std::string &line)
{
    std::cerr << prompt << std::flush;
    termios saved{};
    // Echo goes off only for hidden input when standard input has terminal attributes; piped input
    // is read as it comes.
    const bool echoOff = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter the user typed was not echoed, so a newline is written to keep the next output
        // on its own line.
        std::cerr << '\n';
    }
    return ok;
}
