/*
 * Reads and writes mono 8000 Hz voice files in three layouts: RIFF WAVE with fmt, optional fact
 * and data chunks; a headerless GSM stream; and a T30-marked file whose data follows a four-byte
 * mark. wav_open parses a mode letter plus a codec name. It then either reads the existing header
 * through read_header, or builds one through setup_header and writes it through write_header
 * before any data. read_header or setup_header fill header_, codec_ and data_size_; write() grows
 * data_size_, and close() rewrites the header from it so the stored sizes match the data. eod()
 * and seek_to_data() measure reading against header_.data_offset and data_size_.
 */
#include "qscrt/wav_file.h"

#include <string.h>

#include "qscrt/voice_codec.h"

namespace files {

namespace {

// The only rate read_header accepts and setup_header writes; it is also the G.711 byte rate at one
// byte per sample.
constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kRiffHeaderSize = 12;
constexpr uint32_t kChunkHeaderSize = 8;
// Only the first 20 bytes of an fmt body are parsed and rewritten, covering the fields up to
// samples_per_block; the rest of a longer body stays as it is in the file.
constexpr uint32_t kFmtKept = 20;
constexpr uint32_t kFactKept = 4;
// A file whose first two bytes, read little-endian, equal this mark is taken as a headerless GSM
// stream.
constexpr uint16_t kHeaderlessGsmMark = 0x5200;
constexpr char kT30Mark[4] = {'T', '3', '0', '\0'};
constexpr uint32_t kT30Offset = 4;
// One WAVE-layout GSM block of 65 bytes holds 320 samples; these figures set block_align,
// samples_per_block and the fact sample count.
constexpr uint32_t kGsmFrameBytes = 65;
constexpr uint32_t kGsmFrameSamples = 320;

struct mode_entry {
    char letter;
    uint32_t mode;
    const char *stream_mode;
};

// The first character of the mode text selects a row, case-insensitively; each row gives the
// direction flags and the stdio mode used to open.
constexpr mode_entry kModes[] = {
    {'A', WAV_MODE_WRITE | WAV_MODE_APPEND, "ab"},
    {'L', WAV_MODE_READ | WAV_MODE_LOOP, "rb"},
    {'R', WAV_MODE_READ, "rb"},
    {'W', WAV_MODE_WRITE, "wb"},
};

struct codec_name {
    const char *prefix;
    uint32_t codec;
};

// Longer names first where they share a start.
constexpr codec_name kCodecNames[] = {
    {"G723M", VC_CODEC_G723_63}, {"G723A", VC_CODEC_G723_53},  {"723M", VC_CODEC_G723_63},
    {"723A", VC_CODEC_G723_53},  {"G729", VC_CODEC_G729},      {"729", VC_CODEC_G729},
    {"T30", VC_CODEC_T30},       {"FAX", VC_CODEC_T30},        {"PCM", VC_CODEC_PCM16},
    {"GSM", VC_CODEC_MSGSM0610}, {"610M", VC_CODEC_MSGSM0610}, {"610I", VC_CODEC_GSM0610},
    {"A", VC_CODEC_G711A},       {"M", VC_CODEC_G711U},        {"U", VC_CODEC_G711U},
};

// ASCII letters only; every other byte passes unchanged.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Matches the text after the mode letter, uppercased, against the name prefixes: "mulaw" becomes
// "MULAW" and matches "M" (G.711 mu-law), "pcm16" matches "PCM", and an empty name matches nothing
// and gives VC_CODEC_NONE.
uint32_t codec_of(const char *name)
{
    char text[6] = {};
    // At most five characters are copied, so text[5] stays NUL and longer names are cut.
    for (int i = 0; i < 5 && name[i]; ++i)
        text[i] = upper(name[i]);
    // The first matching prefix in table order wins.
    for (const codec_name &entry : kCodecNames)
        if (strncmp(text, entry.prefix, strlen(entry.prefix)) == 0)
            return entry.codec;
    return VC_CODEC_NONE;
}

// Assembles bytes explicitly, so the result does not depend on host byte order.
uint32_t read_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Advances p through the reference, so successive puts lay the fields end to end.
void put_le32(uint8_t *&p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = uint8_t(v >> (8 * i));
}

void put_le16(uint8_t *&p, uint16_t v)
{
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
}

void put_tag(uint8_t *&p, const char *tag)
{
    memcpy(p, tag, 4);
    p += 4;
}

// Seeks to the end and back to restore the caller's position; gives -1 when the end cannot be
// reached.
long file_size(FILE *f)
{
    long here = ftell(f);
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(f);
    fseek(f, here, SEEK_SET);
    return size;
}

// Any format tag other than these four maps to VC_CODEC_NONE, which read_header rejects.
uint32_t codec_of_tag(uint16_t tag)
{
    switch (tag) {
    case 1:
        return VC_CODEC_PCM16;
    case 6:
        return VC_CODEC_G711A;
    case 7:
        return VC_CODEC_G711U;
    case 49:
        return VC_CODEC_MSGSM0610;
    default:
        return VC_CODEC_NONE;
    }
}

}  // namespace

wav_file::~wav_file()
{
    // Saves an open recording's header through close(); the result is dropped.
    wav_file::close();
}

bool wav_file::open(const char *path, const char *mode)
{
    return wav_open(path, mode) == 0;
}

// Expects the stream at offset 0, as right after fopen.
int wav_file::read_header()
{
    // Cleared first, so every failing return leaves the file not valid.
    valid_ = false;
    uint8_t head[kRiffHeaderSize];
    size_t got = fread(head, 1, sizeof head, stream_);
    // Two bytes are enough to test the headerless GSM mark; fewer fit no layout.
    if (got < 2)
        return WAV_ERR_BAD_HEADER;
    long size = file_size(stream_);
    if (read_le16(head) == kHeaderlessGsmMark) {
        header_ = wav_header{};
        codec_ = VC_CODEC_GSM0610;
        header_.data_offset = 0;
        // Headerless GSM: the whole file is data from offset 0.
        data_size_ = uint32_t(size);
        valid_ = true;
        return 0;
    }
    if (got >= 4 && memcmp(head, kT30Mark, 4) == 0) {
        header_ = wav_header{};
        codec_ = VC_CODEC_T30;
        header_.data_offset = kT30Offset;
        // A 1004-byte T30 file has 1000 data bytes after the mark.
        data_size_ = uint32_t(size - long(kT30Offset));
        valid_ = true;
        return 0;
    }
    if (got < kRiffHeaderSize || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return WAV_ERR_BAD_HEADER;

    wav_header h{};
    memcpy(h.riff, head, 4);
    h.riff_size = read_le32(head + 4);
    memcpy(h.wave, head + 8, 4);
    uint32_t at = kRiffHeaderSize;
    bool have_fmt = false;
    // Each pass seeks to at and reads one 8-byte chunk header. fmt and fact bodies are parsed,
    // other chunks are skipped by their length, and the walk stops at data. A file without a data
    // chunk fails once the header read runs past the end.
    for (;;) {
        uint8_t chunk[kChunkHeaderSize];
        if (fseek(stream_, long(at), SEEK_SET) != 0 || fread(chunk, 1, sizeof chunk, stream_) != sizeof chunk)
            return WAV_ERR_BAD_HEADER;
        uint32_t length = read_le32(chunk + 4);
        uint32_t body = at + kChunkHeaderSize;
        // Chunks after data are never looked at, so fmt must come before data.
        if (memcmp(chunk, "data", 4) == 0) {
            memcpy(h.data, chunk, 4);
            h.data_size = length;
            h.data_at = at;
            h.data_offset = body;
            break;
        }
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[kFmtKept] = {};
            // An fmt length of 16 reads 16 bytes and leaves extra_size and samples_per_block at 0;
            // a length of 50 reads 20; a length below 16 is refused.
            uint32_t keep = length < kFmtKept ? length : kFmtKept;
            if (fread(fmt, 1, keep, stream_) != keep || keep < 16)
                return WAV_ERR_BAD_HEADER;
            memcpy(h.fmt, chunk, 4);
            h.fmt_size = length;
            h.fmt_at = at;
            h.fmt_length = length;
            h.format_tag = read_le16(fmt);
            h.channels = read_le16(fmt + 2);
            h.sample_rate = read_le32(fmt + 4);
            h.avg_bytes_per_sec = read_le32(fmt + 8);
            h.block_align = read_le16(fmt + 12);
            h.bits_per_sample = read_le16(fmt + 14);
            h.extra_size = read_le16(fmt + 16);
            h.samples_per_block = read_le16(fmt + 18);
            have_fmt = true;
        } else if (memcmp(chunk, "fact", 4) == 0) {
            uint8_t fact[kFactKept] = {};
            uint32_t keep = length < kFactKept ? length : kFactKept;
            if (fread(fact, 1, keep, stream_) != keep)
                return WAV_ERR_BAD_HEADER;
            memcpy(h.fact, chunk, 4);
            h.fact_size = length;
            h.fact_at = at;
            h.fact_length = length;
            h.fact_value = read_le32(fact);
        }
        // RIFF chunks are padded to an even length.
        uint64_t next = uint64_t(body) + length + (length & 1);
        // Refuses a chunk whose end would push at past the 32-bit range, where at could wrap back
        // to an earlier offset.
        if (next > UINT32_MAX - kChunkHeaderSize)
            return WAV_ERR_BAD_HEADER;
        at = uint32_t(next);
    }
    if (!have_fmt || h.channels != 1 || h.sample_rate != kSampleRate)
        return WAV_ERR_BAD_HEADER;
    // A data chunk that claims more than the file holds ends with the file, so appending
    // never lands inside the header and eod() is reached.
    if (size < 0 || h.data_offset > uint64_t(size))
        return WAV_ERR_BAD_HEADER;
    // A file of 1000 bytes with data at 44 that claims 2000 bytes gets 956.
    if (uint64_t(h.data_offset) + h.data_size > uint64_t(size))
        h.data_size = uint32_t(size - long(h.data_offset));
    uint32_t codec = codec_of_tag(h.format_tag);
    if (codec == VC_CODEC_NONE)
        return WAV_ERR_BAD_HEADER;
    header_ = h;
    codec_ = codec;
    data_size_ = h.data_size;
    valid_ = true;
    return 0;
}

// Builds the header of a new file. GSM0610 and T30 leave format_tag at 0, so the RIFF block is
// skipped and no WAVE header is built; any other codec not listed here is refused.
bool wav_file::setup_header(uint32_t codec)
{
    wav_header h{};
    switch (codec) {
    case VC_CODEC_GSM0610:
        h.data_offset = 0;
        break;
    case VC_CODEC_T30:
        h.data_offset = kT30Offset;
        break;
    case VC_CODEC_G711U:
    case VC_CODEC_G711A:
        // The same tags codec_of_tag maps back: 7 for mu-law, 6 for A-law.
        h.format_tag = codec == VC_CODEC_G711U ? 7 : 6;
        h.fmt_size = 18;
        h.avg_bytes_per_sec = kSampleRate;
        h.block_align = 1;
        h.bits_per_sample = 8;
        break;
    case VC_CODEC_PCM16:
        h.format_tag = 1;
        h.fmt_size = 16;
        h.avg_bytes_per_sec = 2 * kSampleRate;
        h.block_align = 2;
        h.bits_per_sample = 16;
        break;
    case VC_CODEC_MSGSM0610:
        h.format_tag = 49;
        h.fmt_size = 20;
        // 8000 / 320 = 25 blocks per second, times 65 bytes, gives 1625.
        h.avg_bytes_per_sec = 1625;
        h.block_align = uint16_t(kGsmFrameBytes);
        h.bits_per_sample = 0;
        h.extra_size = 2;
        h.samples_per_block = uint16_t(kGsmFrameSamples);
        break;
    default:
        return false;
    }
    if (h.format_tag) {
        memcpy(h.riff, "RIFF", 4);
        memcpy(h.wave, "WAVE", 4);
        memcpy(h.fmt, "fmt ", 4);
        memcpy(h.data, "data", 4);
        h.channels = 1;
        h.sample_rate = kSampleRate;
        h.fmt_at = kRiffHeaderSize;
        h.fmt_length = h.fmt_size;
        // Worked layouts: PCM16 has data at 36 and data_offset 44; G.711 has fact at 38, data at
        // 50 and offset 58; GSM WAVE has fact at 40, data at 52 and offset 60.
        uint32_t after_fmt = h.fmt_at + kChunkHeaderSize + h.fmt_size;
        if (codec == VC_CODEC_PCM16) {
            h.data_at = after_fmt;
        } else {
            memcpy(h.fact, "fact", 4);
            h.fact_size = 4;
            h.fact_length = 4;
            h.fact_at = after_fmt;
            h.data_at = h.fact_at + kChunkHeaderSize + h.fact_size;
        }
        h.data_offset = h.data_at + kChunkHeaderSize;
        // riff_size counts everything after the 8-byte RIFF header; with no data yet, a PCM16 file
        // gives 36.
        h.riff_size = h.data_offset - 8;
    }
    header_ = h;
    codec_ = codec;
    data_size_ = 0;
    valid_ = true;
    return true;
}

bool wav_file::write_header()
{
    // A headerless GSM stream has no header to write.
    if (codec_ == VC_CODEC_GSM0610)
        return true;
    // A T30 file needs only its mark at offset 0.
    if (codec_ == VC_CODEC_T30)
        return fseek(stream_, 0, SEEK_SET) == 0 && fwrite(kT30Mark, 1, 4, stream_) == 4;

    wav_header &h = header_;
    // Sizes follow the data, so other tools see the whole recording.
    h.data_size = data_size_;
    // A PCM16 file holding 1000 data bytes gets 44 - 8 + 1000 = 1036.
    h.riff_size = h.data_offset - 8 + data_size_;
    if (h.fact_at) {
        // GSM: 650 bytes make 10 blocks and 3200 samples, and a partial block is dropped; other
        // codecs give bytes * 8 / bits, with 0 bits taken as 8.
        h.fact_value = codec_ == VC_CODEC_MSGSM0610
                           ? data_size_ / kGsmFrameBytes * kGsmFrameSamples
                           : data_size_ * 8 / (h.bits_per_sample ? h.bits_per_sample : 8);
    }
    uint8_t image[kRiffHeaderSize];
    uint8_t *p = image;
    put_tag(p, h.riff);
    put_le32(p, h.riff_size);
    put_tag(p, h.wave);
    // Each part goes to its recorded offset; the stream is left after the last part written, so
    // wav_open seeks to data_offset before data follows.
    if (fseek(stream_, 0, SEEK_SET) != 0 || fwrite(image, 1, sizeof image, stream_) != sizeof image)
        return false;

    uint8_t fmt[kChunkHeaderSize + kFmtKept];
    p = fmt;
    put_tag(p, h.fmt);
    put_le32(p, h.fmt_size);
    put_le16(p, h.format_tag);
    put_le16(p, h.channels);
    put_le32(p, h.sample_rate);
    put_le32(p, h.avg_bytes_per_sec);
    put_le16(p, h.block_align);
    put_le16(p, h.bits_per_sample);
    put_le16(p, h.extra_size);
    put_le16(p, h.samples_per_block);
    // A PCM16 fmt of length 16 writes 24 bytes, leaving out extra_size and samples_per_block.
    size_t fmt_bytes = kChunkHeaderSize + (h.fmt_length < kFmtKept ? h.fmt_length : kFmtKept);
    if (fseek(stream_, long(h.fmt_at), SEEK_SET) != 0 || fwrite(fmt, 1, fmt_bytes, stream_) != fmt_bytes)
        return false;

    if (h.fact_at) {
        uint8_t fact[kChunkHeaderSize + kFactKept];
        p = fact;
        put_tag(p, h.fact);
        put_le32(p, h.fact_size);
        put_le32(p, h.fact_value);
        size_t fact_bytes = kChunkHeaderSize + (h.fact_length < kFactKept ? h.fact_length : kFactKept);
        if (fseek(stream_, long(h.fact_at), SEEK_SET) != 0 ||
            fwrite(fact, 1, fact_bytes, stream_) != fact_bytes)
            return false;
    }

    uint8_t data[kChunkHeaderSize];
    p = data;
    put_tag(p, h.data);
    put_le32(p, h.data_size);
    return fseek(stream_, long(h.data_at), SEEK_SET) == 0 &&
           fwrite(data, 1, sizeof data, stream_) == sizeof data;
}

int wav_file::wav_open(const char *path, const char *mode_text)
{
    // A second open on an open object is refused without touching it.
    if (stream_)
        return WAV_ERR_ALREADY_OPEN;
    if (!path || !mode_text || !mode_text[0])
        return WAV_ERR_BAD_MODE;
    const mode_entry *mode = nullptr;
    // "rG729" reads G.729, while "W" alone writes with the default codec.
    for (const mode_entry &entry : kModes)
        if (upper(mode_text[0]) == entry.letter)
            mode = &entry;
    if (!mode)
        return WAV_ERR_BAD_MODE;
    uint32_t wanted = codec_of(mode_text + 1);
    mode_ = mode->mode;
    const char *stream_mode = mode->stream_mode;

    if (mode_ & WAV_MODE_APPEND) {
        // Learn the codec and the data end of the existing file; add after its data.
        stream_ = fopen(path, "r+b");
        // With no existing file, append becomes a new recording opened with "wb".
        if (!stream_) {
            mode_ = WAV_MODE_WRITE;
            stream_mode = "wb";
        } else {
            int error = read_header();
            if (error == 0 && wanted && wanted != codec_)
                error = WAV_ERR_CODEC_MISMATCH;
            if (error == 0 && codec_ != VC_CODEC_GSM0610 && codec_ != VC_CODEC_T30 && !header_.fmt_at)
                error = WAV_ERR_BAD_HEADER;
            // New data goes right after the old: chunks behind the data would be overwritten.
            if (error == 0 && header_.data_at && !data_chunk_is_last())
                error = WAV_ERR_BAD_HEADER;
            // Positions the stream at the end of the existing data, where new writes go.
            if (error == 0 && fseek(stream_, long(header_.data_offset) + long(data_size_), SEEK_SET) != 0)
                error = WAV_ERR_BAD_HEADER;
            if (error) {
                // The stream is closed and the state cleared, so the object can be opened again.
                file_stream::close();
                mode_ = 0;
                valid_ = false;
                return error;
            }
            return 0;
        }
    }

    // Refuse an unwritable codec before "wb" truncates an existing file.
    uint32_t write_codec = wanted ? wanted : uint32_t(VC_CODEC_MSGSM0610);
    // With no codec named, recording uses GSM in WAVE layout.
    if ((mode_ & WAV_MODE_WRITE) && !setup_header(write_codec)) {
        mode_ = 0;
        valid_ = false;
        return WAV_ERR_CODEC_NOT_WRITABLE;
    }
    if (!file_stream::open(path, stream_mode)) {
        mode_ = 0;
        return WAV_ERR_CANNOT_OPEN;
    }
    int error = 0;
    if (mode_ & WAV_MODE_READ) {
        // Naming the headerless GSM codec forces raw reading: the whole file is data, whatever its
        // contents, and a failed size gives 0.
        if (wanted == VC_CODEC_GSM0610) {
            header_ = wav_header{};
            codec_ = VC_CODEC_GSM0610;
            long size = file_size(stream_);
            data_size_ = size > 0 ? uint32_t(size) : 0;
            valid_ = true;
        } else {
            error = read_header();
            if (error == 0 && wanted && wanted != codec_)
                error = WAV_ERR_CODEC_MISMATCH;
        }
    } else if (!(mode_ & WAV_MODE_WRITE)) {
        error = WAV_ERR_NO_DIRECTION;
    } else if (!write_header() || fseek(stream_, long(header_.data_offset), SEEK_SET) != 0) {
        error = WAV_ERR_HEADER_WRITE;
    }
    if (error) {
        file_stream::close();
        mode_ = 0;
        valid_ = false;
        return error;
    }
    // Reading starts at the first data byte.
    if (mode_ & WAV_MODE_READ)
        seek_to_data();
    return 0;
}

bool wav_file::close()
{
    if (!stream_)
        return false;
    // A recording is saved only when its header and every buffered byte reached the file:
    // on a full disk the flush fails, and the header would still claim the old size.
    bool saved = true;
    if (mode_ & WAV_MODE_WRITE)
        saved = write_header() && fflush(stream_) == 0;
    // fclose runs even when the header or flush failed; the result needs both to succeed.
    saved = fclose(stream_) == 0 && saved;
    stream_ = nullptr;
    mode_ = 0;
    valid_ = false;
    return saved;
}

size_t wav_file::write(const void *buffer, size_t size, size_t count)
{
    size_t written = file_stream::write(buffer, size, count);
    // data_size_ grows only when every item was written, so a short write stays out of the
    // header's sizes.
    if (written == count)
        data_size_ += uint32_t(size * count);
    return written;
}

// With data at 44 and 101 data bytes, the file may hold up to 146 bytes: the data end plus one pad
// byte.
bool wav_file::data_chunk_is_last() const
{
    const long size = file_size(stream_);
    const uint64_t data_end = uint64_t(header_.data_offset) + data_size_;
    // Only the pad byte of an odd-sized chunk may follow.
    return size >= 0 && uint64_t(size) <= data_end + (data_size_ & 1);
}

bool wav_file::eod() const
{
    // True when not open; with data at 44 and 956 data bytes, reading ends at offset 1000.
    return !stream_ || tell() >= long(header_.data_offset) + long(data_size_);
}

bool wav_file::seek_to_data()
{
    // The first data byte lies at 0 for headerless GSM, 4 for T30 and data_offset for WAVE.
    return seek(long(header_.data_offset), SEEK_SET);
}

}  // namespace files
