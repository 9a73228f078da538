// Random write, commit, read, free and reset sequences on one ring, checked against a
// simple queue model: published blocks come back whole and in order, never early.
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

struct block {
    uint32_t length;
    uint8_t fill;
};

void check(bool condition)
{
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    CBaseIoBuffer ring(4 + data[0] % 253);
    const uint32_t capacity = ring.capacity();
    std::deque<block> published;  // committed, not yet freed
    std::vector<block> reserved;  // written, not yet committed
    void *last_reserved = nullptr;
    size_t read_count = 0;  // published blocks read, not yet freed
    void *last_read = nullptr;
    uint8_t fill = 0;

    for (size_t i = 1; i + 1 < size; i += 2) {
        uint8_t op = data[i] % 5;
        uint8_t arg = data[i + 1];
        switch (op) {
        case 0: {  // reserve
            uint32_t length = 1 + arg % capacity;
            bool empty = published.empty() && reserved.empty();
            auto *p = static_cast<uint8_t *>(ring.WriteBlock(last_reserved, length));
            if (empty)
                check(p || 4 + ((length + 3) & ~3u) > capacity / 2);
            if (p) {
                memset(p, ++fill, length);
                reserved.push_back({length, fill});
                last_reserved = p;
            }
            break;
        }
        case 1:  // publish
            if (last_reserved) {
                ring.WriteBlockCommit(last_reserved);
                published.insert(published.end(), reserved.begin(), reserved.end());
                reserved.clear();
                last_reserved = nullptr;
            }
            break;
        case 2: {  // read the next block
            uint32_t length = 0;
            auto *p = static_cast<uint8_t *>(ring.ReadBlock(last_read, &length));
            if (read_count == published.size()) {
                check(p == nullptr);
                break;
            }
            check(p != nullptr);
            const block &expected = published[read_count];
            check(length == expected.length);
            for (uint32_t k = 0; k < length; ++k)
                check(p[k] == expected.fill);
            ++read_count;
            last_read = p;
            break;
        }
        case 3:  // release what was read
            if (last_read) {
                ring.ReadBlockFree(last_read);
                published.erase(published.begin(), published.begin() + long(read_count));
                read_count = 0;
                last_read = nullptr;
            }
            break;
        case 4:  // the reader drops everything published
            if (arg & 1) {
                ring.Reset();
                published.clear();
                read_count = 0;
                last_read = nullptr;
            }
            break;
        }
    }
    return 0;
}
