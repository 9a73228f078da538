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

// std::cout's buffer: written out on flush or when full; the first failure's errno is kept and
// what could not be written is dropped.
class WatchedOutput : public std::streambuf {
public:
    WatchedOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int failure() const { return failure_; }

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
        const char *data = pbase();
        size_t left = size_t(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (failure_ == 0)
                    failure_ = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            left -= size_t(n);
        }
        return failure_ == 0;
    }

    std::array<char, kBufferSize> buffer_{};
    int failure_ = 0;
};

WatchedOutput *watched = nullptr;

}  // namespace

void watchStandardOutput()
{
    // Never destroyed: std::cout flushes it at exit, after every static object is gone.
    if (!watched)
        watched = new WatchedOutput;
    std::cout.rdbuf(watched);
}

int finishStandardOutput(const char *program, int code)
{
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = flushed ? 0 : errno;
    if (watched && watched->failure() != 0)
        reason = watched->failure();
    // stdio keeps only the error flag of a flush that failed earlier, not its reason.
    if (reason == 0 && !std::ferror(stdout) && !std::cout.bad())
        return code;
    if (reason != 0)
        std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(reason));
    else
        std::fprintf(stderr, "%s: write error\n", program);
    return code != 0 ? code : 1;
}

}  // namespace platform
