// Datagrams from the wire: validation, the result texts, and the engine's reply dispatch in
// the modes that need no file. Input: one selector byte (bits 0-5 mode, 6 checksums made
// valid so mutated datagrams reach the engine, 7 connected first), then datagrams each
// preceded by a little-endian 16-bit size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "board_protocol/board_checksum.h"
#include "board_protocol/board_packet.h"
#include "board_protocol/board_result_text.h"
#include "boardrecovery/flash_engine.h"
#include "boardrecovery/flash_mode.h"

namespace {

using namespace boardrecovery;

class NullHost : public FlashHost {
public:
    void log(LogLevel, const std::string &text) override { bytes += text.size(); }
    void send(const uint8_t *, size_t count) override { bytes += count; }
    void setDeadline(uint32_t) override {}
    void clearDeadline() override {}
    void finish() override {}
    bool pace() override { return true; }
    void progress(const FlashProgress &) override {}
    std::tm localTime() override { return {}; }
    size_t bytes = 0;
};

constexpr FlashMode kModes[] = {MODE_TEST_CONNECTION, MODE_ERASE_AM29, MODE_ERASE_NAND, MODE_RESTART,
                                MODE_DUMP_AM29};

// The dump mode makes its directory when missing: one private directory for the whole run,
// removed at exit.
class DumpDirectory {
public:
    DumpDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_board_packet-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern + "/";
    }
    ~DumpDirectory()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    // A directory that cannot be made when the private one could not be.
    const std::string &path() const { return path_.empty() ? kUnusable : path_; }

private:
    static inline const std::string kUnusable = "/dev/null/";
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t selector = data[0];
    NullHost host;
    FlashEngine engine(host);
    static const DumpDirectory dumps;
    engine.start(dumps.path(), kModes[(selector & 0x3F) % std::size(kModes)]);
    if (selector & 0x80) {
        auto hello = encodePacket(REPLY_CONNECT, 0, 0x11089070, 0x10000000, nullptr, 0);
        engine.onReply(hello.data(), hello.size());
    }
    size_t at = 1;
    uint8_t buffer[kReceiveBufferSize];
    while (at + 2 <= size) {
        size_t n = size_t(data[at] | data[at + 1] << 8) % (kReceiveBufferSize + 1);
        at += 2;
        if (n > size - at)
            n = size - at;
        std::copy(data + at, data + at + n, buffer);
        at += n;
        if ((selector & 0x40) && n >= kHeaderSize) {
            uint32_t crc = BoardChecksum(buffer + 4, n - 4);
            for (int i = 0; i < 4; ++i)
                buffer[i] = uint8_t(crc >> (8 * i));
        }
        if (validatePacket(buffer, n))
            continue;
        BoardPacket p = decodePacket(buffer, n);
        for (int processor = 0; processor < 4; ++processor)
            host.bytes += resultText(p, processor).size();
        engine.onReply(buffer, n);
        if (engine.phase() == PHASE_IDLE)
            engine.onDeadline();
    }
    return 0;
}
