#include "platform/standard_output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace platform {

namespace {

constexpr size_t kBufferSize = 8192;

int firstFailure = 0;  // errno of the first write to descriptor 1 that failed

// Writes all of `data` to descriptor 1; on failure keeps the first reason and drops the rest.
bool writeOut(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (firstFailure == 0)
                firstFailure = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// std::cout's buffer, written out on flush or when full.
class WatchedBuffer : public std::streambuf {
public:
    WatchedBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        const size_t size = size_t(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return writeOut(buffer_.data(), size) && firstFailure == 0;
    }

    std::array<char, kBufferSize> buffer_{};
};

// stdio's stdout through the same writer.
ssize_t writeCookie(void *, const char *data, size_t size)
{
    return writeOut(data, size) ? ssize_t(size) : -1;
}

bool watching = false;

}  // namespace

void watchStandardOutput()
{
    if (watching)
        return;
    watching = true;
    // Never destroyed: both are flushed at exit, after every static object is gone.
    std::cout.rdbuf(new WatchedBuffer);
    const cookie_io_functions_t io{nullptr, writeCookie, nullptr, nullptr};
    if (FILE *watched = fopencookie(nullptr, "w", io)) {
        setvbuf(watched, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = watched;
    }
}

int finishStandardOutput(const char *program, int code)
{
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = firstFailure;
    if (reason == 0 && !flushed)
        reason = errno;
    // Without watchStandardOutput() stdio keeps only the error flag of an earlier failed flush.
    if (reason == 0 && flushed && !std::ferror(stdout) && !std::cout.bad())
        return code;
    if (reason != 0)
        std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(reason));
    else
        std::fprintf(stderr, "%s: write error\n", program);
    return code != 0 ? code : 1;
}

}  // namespace platform
