/*
 * Checks two things: the last-error value is kept per thread, and errno values map to the
 * program's own error codes and texts. A value set on one thread is not seen by another thread,
 * which starts at zero. Each errno in the table maps to a code whose text starts with the expected
 * prefix, and an unknown errno passes through unchanged.
 */
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

TEST(LastError, BelongsToTheCallingThread)
{
    // The main thread's value must survive the other thread's write, and the other thread must not
    // see it.
    platform::setLastError(5023);
    uint32_t seenElsewhere = 1;
    std::thread other([&] {
        seenElsewhere = platform::lastError();
        platform::setLastError(4319);
    });
    other.join();
    EXPECT_EQ(seenElsewhere, 0u);
    EXPECT_EQ(platform::lastError(), 5023u);
}

TEST(LastError, SystemErrorsTakeTheProgramsNumbersAndTexts)
{
    const struct {
        int errnoValue;
        uint32_t code;
        const char *textStart;
    } cases[] = {
        {EAGAIN, platform::kErrorWouldBlock, "A non-blocking socket operation"},
        {ECONNREFUSED, 10061, "No connection could be made"},
        {EMSGSIZE, platform::kErrorMessageSize, "A message sent on a datagram socket"},
        {EMFILE, 10024, "Too many open sockets."},
        {ENOMEM, platform::kErrorNoMemory, "Not enough memory"},
        {ENOTDIR, uint32_t(ENOTDIR), ""},  // unknown: passes unchanged, no text
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE labels each failure with the errno's system text, so a failing row can be
        // told apart from the others.
        SCOPED_TRACE(std::strerror(c.errnoValue));
        EXPECT_EQ(platform::errorFromErrno(c.errnoValue), c.code);
        // Only the first strlen(textStart) characters are compared, so the empty prefix in the
        // ENOTDIR row matches any text.
        EXPECT_EQ(std::strncmp(platform::errorText(c.code), c.textStart, std::strlen(c.textStart)), 0)
            << platform::errorText(c.code);
    }
    // The device manager's own codes keep their texts.
    EXPECT_STREQ(platform::errorText(632), "The switch-control library is not loaded.");
    EXPECT_STREQ(platform::errorText(platform::kErrorIoPending), "Overlapped I/O operation is in progress.");
}

}  // namespace
