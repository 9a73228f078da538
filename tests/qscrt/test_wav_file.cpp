/*
 * Writes and reads WAV and headerless audio files through files::wav_file on real files under
 * /tmp, then checks the bytes on disk with small little-endian readers. A writer is opened by
 * wav_open with a mode string naming direction and codec, fed with write and finished with close,
 * which fills in the size fields of the header; a reader reports codec, data offset and data size.
 * Table-driven tests cover the header layout per codec, modes that are refused and the files those
 * refusals must leave untouched, appending to existing data (also past 4 GiB), and a close that
 * must report data the file could not take.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

// The process id keeps test runs that happen at the same time from sharing files.
std::string temp_path(const char *name)
{
    return "/tmp/qscrt-wav-" + std::to_string(getpid()) + "-" + name;
}

// Reads the whole file as bytes; the result is empty when the file cannot be opened.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(uint8_t(c));
    fclose(f);
    return bytes;
}

// The top byte is widened to uint32_t before the shift, because shifting a byte of 0x80 or more
// left by 24 as int would overflow.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// The header image expected for one write mode, with offsets as byte positions in the file.
// riff_size is first_data - 8, and the fmt body starts at 20, so a fact chunk sits at 20 +
// fmt_size with data 12 bytes later: for "wM", 20 + 18 = 38, then 38 + 12 = 50, and samples start
// at 50 + 8 = 58.
struct HeaderRow {
    const char *mode;
    uint32_t codec;
    uint16_t tag;
    uint32_t fmt_size;
    uint32_t avg;
    uint16_t align;
    uint16_t bits;
    int extra;    // -1: not written
    int samples;  // -1: not written
    uint32_t riff_size;
    int fact_at;  // -1: no fact chunk
    uint32_t data_at;
    uint32_t first_data;
};

// The PCM row has a 16-byte fmt, no extra field and no fact chunk, so its data chunk starts at 36
// and its samples at 44.
const HeaderRow kHeaderImages[] = {
    {"wM", 2, 7, 18, 8000, 1, 8, 0, -1, 50, 38, 50, 58},
    {"wA", 3, 6, 18, 8000, 1, 8, 0, -1, 50, 38, 50, 58},
    {"wPCM", 4, 1, 16, 16000, 2, 16, -1, -1, 36, -1, 36, 44},
    {"w", 5, 49, 20, 1625, 65, 0, 2, 320, 52, 40, 52, 60},
};

TEST(WavFile, HeaderImagesAndRoundTripPerCodec)
{
    // The pattern i * 7 (mod 256) makes a shifted or truncated read show up as a mismatch.
    std::vector<uint8_t> payload(650);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7);
    for (const HeaderRow &row : kHeaderImages) {
        SCOPED_TRACE(row.mode);
        std::string path = temp_path("codec");
        files::wav_file out;
        ASSERT_EQ(out.wav_open(path.c_str(), row.mode), 0);
        EXPECT_EQ(out.codec(), row.codec);
        EXPECT_TRUE(out.is_write_mode());
        auto fresh = file_bytes(path);  // header as created, before any data
        ASSERT_EQ(out.write(payload.data(), 1, payload.size()), payload.size());
        // The first close succeeds; the second reports false because nothing is open.
        EXPECT_TRUE(out.close());
        EXPECT_FALSE(out.close());

        // Before any write the file holds only the header, and both size fields still describe an
        // empty data chunk.
        ASSERT_EQ(fresh.size(), row.first_data);
        EXPECT_EQ(memcmp(fresh.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(fresh, 4), row.riff_size);
        EXPECT_EQ(memcmp(fresh.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(fresh, 16), row.fmt_size);
        EXPECT_EQ(le16(fresh, 20), row.tag);
        // One channel at 8000 samples per second, the same for every mode.
        EXPECT_EQ(le16(fresh, 22), 1);
        EXPECT_EQ(le32(fresh, 24), 8000u);
        EXPECT_EQ(le32(fresh, 28), row.avg);
        EXPECT_EQ(le16(fresh, 32), row.align);
        EXPECT_EQ(le16(fresh, 34), row.bits);
        if (row.extra >= 0) {
            EXPECT_EQ(le16(fresh, 36), row.extra);
        }
        if (row.samples >= 0) {
            EXPECT_EQ(le16(fresh, 38), row.samples);
        }
        if (row.fact_at >= 0) {
            EXPECT_EQ(memcmp(fresh.data() + row.fact_at, "fact", 4), 0);
            // Before any data the fact chunk is 4 bytes long and holds 0.
            EXPECT_EQ(le32(fresh, row.fact_at + 4), 4u);
            EXPECT_EQ(le32(fresh, row.fact_at + 8), 0u);
        }
        EXPECT_EQ(memcmp(fresh.data() + row.data_at, "data", 4), 0);
        EXPECT_EQ(le32(fresh, row.data_at + 4), 0u);

        auto closed = file_bytes(path);
        ASSERT_EQ(closed.size(), row.first_data + payload.size());
        // After close, the data size and the RIFF size have both grown by the 650 bytes written.
        EXPECT_EQ(le32(closed, row.data_at + 4), 650u);
        EXPECT_EQ(le32(closed, 4), row.riff_size + 650);

        files::wav_file in;
        ASSERT_EQ(in.wav_open(path.c_str(), "r"), 0);
        EXPECT_EQ(in.codec(), row.codec);
        // Reading back finds the same codec, and finds the data where the writer put it.
        EXPECT_EQ(in.data_offset(), row.first_data);
        EXPECT_EQ(in.data_size(), 650u);
        std::vector<uint8_t> back(payload.size());
        EXPECT_EQ(in.read(back.data(), 1, back.size()), back.size());
        EXPECT_EQ(back, payload);
        // eod is true after all the data has been read; seek_to_data returns to the first data
        // byte.
        EXPECT_TRUE(in.eod());
        EXPECT_TRUE(in.seek_to_data());
        EXPECT_FALSE(in.eod());
        in.close();
        unlink(path.c_str());
    }
}

TEST(WavFile, HeaderlessFormsRoundTrip)
{
    struct Row {
        const char *write_mode;
        const char *read_mode;
        uint32_t codec;
        uint32_t offset;
    };
    // The data offset is 0 for the first form and 4 for the others; "wfax" read back as "rFAX"
    // shows mode letters match regardless of case, and a plain "r" still detects the second form.
    const Row rows[] = {{"w610I", "r610i", 1, 0}, {"wT30", "r", 10, 4}, {"wfax", "rFAX", 10, 4}};
    const uint8_t frame[4] = {0x00, 0x52, 0x11, 0x22};  // own GSM layout starts with 0x5200
    for (const Row &row : rows) {
        SCOPED_TRACE(row.write_mode);
        std::string path = temp_path("headerless");
        files::wav_file out;
        ASSERT_EQ(out.wav_open(path.c_str(), row.write_mode), 0);
        out.write(frame, 1, sizeof frame);
        out.close();
        // There is no RIFF header: the file holds only the offset bytes plus the frame.
        EXPECT_EQ(file_bytes(path).size(), row.offset + sizeof frame);
        files::wav_file in;
        ASSERT_EQ(in.wav_open(path.c_str(), row.read_mode), 0);
        EXPECT_EQ(in.codec(), row.codec);
        EXPECT_EQ(in.data_offset(), row.offset);
        EXPECT_EQ(in.data_size(), sizeof frame);
        in.close();
        unlink(path.c_str());
    }
}

TEST(WavFile, OpenErrors)
{
    std::string alaw = temp_path("alaw");
    {
        // A second wav_open on an object that is already open is refused; the file written here
        // with "wa" is what the rows below open.
        files::wav_file out;
        ASSERT_EQ(out.wav_open(alaw.c_str(), "wa"), 0);
        EXPECT_EQ(out.wav_open(alaw.c_str(), "wa"), WAV_ERR_ALREADY_OPEN);
    }
    struct Row {
        const char *mode;
        int result;
    };
    std::string missing = temp_path("missing/none.wav");
    // "rA" and "RaLaW" read the file as its own codec and "rM" names a different one; the refused
    // writes "w729" and "wG723A" leave the file readable, as the final "rA" shows.
    const Row rows[] = {
        {"rA", 0},
        {"RaLaW", 0},
        {"rM", WAV_ERR_CODEC_MISMATCH},
        {"x", WAV_ERR_BAD_MODE},
        {"", WAV_ERR_BAD_MODE},
        {"w729", WAV_ERR_CODEC_NOT_WRITABLE},
        {"wG723A", WAV_ERR_CODEC_NOT_WRITABLE},
        {"rA", 0},  // a refused write leaves the existing file intact
    };
    for (const Row &row : rows) {
        files::wav_file f;
        EXPECT_EQ(f.wav_open(alaw.c_str(), row.mode), row.result) << row.mode;
        // file() is non-null exactly when the open succeeded.
        EXPECT_EQ(f.file() != nullptr, row.result == 0) << row.mode;
    }
    files::wav_file f;
    EXPECT_EQ(f.wav_open(missing.c_str(), "r"), WAV_ERR_CANNOT_OPEN);
    // open reports the same failure by returning false.
    EXPECT_FALSE(f.open(missing.c_str(), "r"));
    unlink(alaw.c_str());
}

TEST(WavFile, ReaderChecksFormatAndSkipsUnknownChunks)
{
    // Builds a foreign layout: a LIST chunk before fmt, a 20-byte fmt with the given rate and tag,
    // and 65 data bytes; the RIFF size is left at 0, and the accepted rows still open.
    auto build = [](uint32_t rate, uint16_t tag) {
        std::vector<uint8_t> b;
        auto put = [&](const void *p, size_t n) {
            b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
        };
        auto u32 = [&](uint32_t v) { put(&v, 4); };
        auto u16 = [&](uint16_t v) { put(&v, 2); };
        put("RIFF", 4);
        u32(0);
        put("WAVE", 4);
        put("LIST", 4);
        u32(3);
        put("abc", 4);  // odd size, padded: the literal's NUL is the pad byte
        put("fmt ", 4);
        u32(20);
        u16(tag);
        u16(1);
        u32(rate);
        u32(1625);
        u16(65);
        u16(0);
        u16(2);
        u16(320);
        put("data", 4);
        u32(65);
        b.resize(b.size() + 65, 0xAA);
        return b;
    };
    struct Row {
        uint32_t rate;
        uint16_t tag;
        int result;
        uint32_t codec;
    };
    // A rate other than 8000 is refused; with this fmt, tags 49 and 7 map to codecs 5 and 2, while
    // tag 2 is refused.
    const Row rows[] = {{8000, 49, 0, 5},
                        {16000, 49, WAV_ERR_BAD_HEADER, 0},
                        {8000, 2, WAV_ERR_BAD_HEADER, 0},
                        {8000, 7, 0, 2}};
    std::string path = temp_path("foreign");
    for (const Row &row : rows) {
        auto bytes = build(row.rate, row.tag);
        FILE *out = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        files::wav_file in;
        EXPECT_EQ(in.wav_open(path.c_str(), "r"), row.result) << row.rate << " " << row.tag;
        if (row.result == 0) {
            EXPECT_EQ(in.codec(), row.codec);
            // The data offset skips the padded LIST chunk, and the 65 data bytes are the last in
            // the file.
            EXPECT_EQ(in.data_offset(), bytes.size() - 65);
            EXPECT_EQ(in.data_size(), 65u);
        }
    }
    unlink(path.c_str());
}

TEST(WavFile, AppendAddsAfterTheExistingData)
{
    std::string path = temp_path("append");
    const uint8_t first[5] = {1, 2, 3, 4, 5};
    const uint8_t second[3] = {6, 7, 8};
    {
        files::wav_file out;
        ASSERT_EQ(out.wav_open(path.c_str(), "aPCM"), 0);  // absent: plain writing
        EXPECT_FALSE(out.is_append_mode());
        out.write(first, 1, sizeof first);
    }
    {
        files::wav_file out;
        // A mismatching codec letter is refused; the same object then opens with plain "a", which
        // takes its codec from the file.
        EXPECT_EQ(out.wav_open(path.c_str(), "aA"), WAV_ERR_CODEC_MISMATCH);
        ASSERT_EQ(out.wav_open(path.c_str(), "a"), 0);
        EXPECT_TRUE(out.is_append_mode());
        EXPECT_EQ(out.codec(), 4u);
        out.write(second, 1, sizeof second);
    }
    auto bytes = file_bytes(path);
    // A 44-byte header plus 5 + 3 samples: the size field at 40 counts both writes, and the second
    // write starts right after the first.
    ASSERT_EQ(bytes.size(), 44u + 8);
    EXPECT_EQ(le32(bytes, 40), 8u);
    EXPECT_EQ(bytes[44 + 5], 6);
    unlink(path.c_str());
}

// A data chunk near the 32-bit limit ends past 4 GiB: the append position is computed
// in 64 bits, so the new samples go after the data, not into the header (where the
// header's rewrite on close would drop them).
TEST(WavFile, AppendToADataChunkEndingPast4GiBLandsAtItsEnd)
{
    std::string path = temp_path("large");
    {
        files::wav_file out;
        ASSERT_EQ(out.wav_open(path.c_str(), "wPCM"), 0);
        const uint8_t samples[4] = {1, 2, 3, 4};
        out.write(samples, 1, sizeof samples);
        ASSERT_TRUE(out.close());
    }
    constexpr off_t kDataAt = 44;
    constexpr uint32_t kClaimed = 0xFFFFFFF0u;  // the data's end at 4 GiB + 28: a sparse file
    {
        FILE *f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const uint8_t claimed[4] = {0xF0, 0xFF, 0xFF, 0xFF};
        // Overwrites the data chunk's size field, which sits just before the data at 44.
        ASSERT_EQ(fseeko(f, kDataAt - 4, SEEK_SET), 0);
        ASSERT_EQ(fwrite(claimed, 1, sizeof claimed, f), sizeof claimed);
        ASSERT_EQ(fclose(f), 0);
        ASSERT_EQ(truncate(path.c_str(), kDataAt + kClaimed), 0);
    }
    {
        files::wav_file append;
        ASSERT_EQ(append.wav_open(path.c_str(), "a"), 0);
        const uint8_t more[2] = {7, 8};
        append.write(more, 1, sizeof more);
        ASSERT_TRUE(append.close());
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 44 + 0xFFFFFFF0 is 4 GiB + 28, and the two appended bytes must sit exactly there.
    EXPECT_EQ(st.st_size, kDataAt + kClaimed + 2);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t tail[2] = {};
    EXPECT_EQ(fseeko(f, kDataAt + kClaimed, SEEK_SET), 0);
    EXPECT_EQ(fread(tail, 1, sizeof tail, f), sizeof tail);
    fclose(f);
    EXPECT_EQ(tail[0], 7);
    EXPECT_EQ(tail[1], 8);
    unlink(path.c_str());
}

TEST(WavFile, AppendRefusesAFileWithChunksAfterItsData)
{
    // A PCM file as another tool might write it: data, then a LIST chunk.
    std::vector<uint8_t> file;
    {
        files::wav_file out;
        std::string made = temp_path("made");
        ASSERT_EQ(out.wav_open(made.c_str(), "wPCM"), 0);
        const uint8_t samples[6] = {1, 2, 3, 4, 5, 6};
        out.write(samples, 1, sizeof samples);
        ASSERT_TRUE(out.close());
        // This writer's own output is the base file for both cases.
        file = file_bytes(made);
        unlink(made.c_str());
    }
    struct Case {
        const char *what;
        std::vector<uint8_t> tail;
        int result;
    };
    // A LIST chunk of size 4 with the body "abcd" follows the data.
    const Case cases[] = {
        {"a chunk after the data", {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'}, WAV_ERR_BAD_HEADER},
        {"nothing after the data", {}, 0},
    };
    std::string path = temp_path("tail");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = file;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        FILE *out = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        files::wav_file append;
        EXPECT_EQ(append.wav_open(path.c_str(), "a"), c.result);
        const uint8_t more[2] = {7, 8};
        // write and close are called even after a refused open, and the file must stay exactly as
        // it was.
        append.write(more, 1, sizeof more);
        append.close();
        if (c.result != 0) {
            EXPECT_EQ(file_bytes(path), bytes) << "left as it was";
        } else {
            EXPECT_EQ(file_bytes(path).size(), bytes.size() + 2);
        }
    }
    unlink(path.c_str());
}

TEST(WavFile, CloseReportsARecordingThatDidNotReachTheDisk)
{
    // The file may not grow beyond 1000 bytes (as on a full disk, the kernel refuses the rest).
    constexpr rlim_t kLimit = 1000;
    constexpr size_t kChunk = 100;
    constexpr int kChunks = 20;  // 2000 bytes, all in the stream's buffer until the close
    std::string path = temp_path("full");
    // Saved so the original limit can be put back after the writer closes.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool closed;
    bool closedAgain;
    {
        files::wav_file out;
        ASSERT_EQ(out.wav_open(path.c_str(), "wPCM"), 0);
        const std::vector<uint8_t> chunk(kChunk, 0x55);
        for (int i = 0; i < kChunks; ++i)
            out.write(chunk.data(), 1, chunk.size());
        closed = out.close();
        closedAgain = out.close();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(closed) << "the header would claim 2000 bytes of which the file holds fewer";
    EXPECT_FALSE(closedAgain) << "closed all the same";
    unlink(path.c_str());

    // With the limit lifted, a new file on the same path closes with true, so the earlier failure
    // does not carry over.
    files::wav_file fine;
    ASSERT_EQ(fine.wav_open(path.c_str(), "wPCM"), 0);
    EXPECT_TRUE(fine.close());
    unlink(path.c_str());
}

}  // namespace
