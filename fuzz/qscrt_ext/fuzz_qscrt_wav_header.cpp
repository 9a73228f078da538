// Voice-file bytes in: the header reader must accept or refuse them without faults, and a
// file it accepts must stay readable after appending to it, or, when chunks follow its data,
// be refused for appending and left as it was.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

int g_fd = -1;
std::string g_path;

void load(const uint8_t *data, size_t size)
{
    if (g_fd < 0) {
        g_fd = memfd_create("fuzz-wav", 0);
        g_path = "/proc/self/fd/" + std::to_string(g_fd);
    }
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != ssize_t(size))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    load(data, size);
    uint32_t codec = 0, data_size = 0;
    {
        files::wav_file in;
        if (in.wav_open(g_path.c_str(), "r") != 0)
            return 0;
        codec = in.codec();
        data_size = in.data_size();
        char chunk[512];
        while (!in.eod() && in.read(chunk, 1, sizeof chunk) == sizeof chunk) {
        }
    }
    {
        files::wav_file out;
        const int appended = out.wav_open(g_path.c_str(), "a");
        if (appended == WAV_ERR_BAD_HEADER) {
            std::vector<uint8_t> now(size + 1);
            if (pread(g_fd, now.data(), now.size(), 0) != ssize_t(size) ||
                std::memcmp(now.data(), data, size) != 0)
                abort();  // refused, and untouched
            return 0;
        }
        if (appended != 0)
            abort();  // a file that reads must append
        const uint8_t tail[10] = {};
        out.write(tail, 1, sizeof tail);
    }
    files::wav_file again;
    if (again.wav_open(g_path.c_str(), "r") != 0 || again.codec() != codec ||
        again.data_size() != data_size + 10)
        abort();
    return 0;
}
