#pragma once

// 8 kHz mono voice files: WAVE containers with G.711 A-law (codec 3) and mu-law (2),
// 16-bit PCM (4) and GSM 06.10 in the WAVE layout (5), plus headerless own-layout GSM
// (1) and T.30 fax data (10, a 4-byte "T30" mark). Codec numbers as in voice_codec.h.
//
// Mode strings: first letter (any case) a append, l loop reading, r read, w write; the
// rest names the codec by its first characters: A 3; M, U 2; T30, FAX 10; 729, G729 6;
// PCM 4; GSM, 610M 5; 610I 1; 723M, G723M 7; 723A, G723A 8; else unspecified (0).
// Writing with no codec writes GSM (5). Appending keeps the existing header and adds data
// after the existing data, which must be the file's last chunk (else WAV_ERR_BAD_HEADER);
// the header's sizes are brought up to date on close.

#include <stdint.h>

#include "qscrt/file.h"

enum {
    WAV_MODE_READ = 1,
    WAV_MODE_LOOP = 2,
    WAV_MODE_WRITE = 4,
    WAV_MODE_APPEND = 8,

    WAV_ERR_CODEC_MISMATCH = 0x10003,
    WAV_ERR_ALREADY_OPEN = 0x10004,
    WAV_ERR_BAD_HEADER = 0x10007,
    WAV_ERR_BAD_MODE = 0x1000C,
    WAV_ERR_CANNOT_OPEN = 0x1000D,
    WAV_ERR_CODEC_NOT_WRITABLE = 0x1000E,
    WAV_ERR_HEADER_WRITE = 0x1000F,
    WAV_ERR_NO_DIRECTION = 0x10011,
};

#ifdef __cplusplus

namespace files {

// The WAVE header image, in file order, with where its chunks lie.
struct wav_header {
    char riff[4];
    uint32_t riff_size;
    char wave[4];
    char fmt[4];
    uint32_t fmt_size;
    uint16_t format_tag;
    uint16_t channels;
    uint32_t sample_rate;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
    uint16_t samples_per_block;
    char fact[4];
    uint32_t fact_size;
    uint32_t fact_value;
    char data[4];
    uint32_t data_size;

    uint32_t fmt_at;  // chunk positions (0: none)
    uint32_t fact_at;
    uint32_t data_at;
    uint32_t fmt_length;  // chunk bodies as written
    uint32_t fact_length;
    uint32_t data_offset;  // first data byte
};

class QSCRT_API wav_file : public file_stream {
public:
    wav_file() = default;
    ~wav_file() override;
    // 0, or one of the WAV_ERR_ codes.
    int wav_open(const char *path, const char *mode);
    bool open(const char *path, const char *mode) override;
    // Rewrites the header when writing and closes the file; false when nothing was open or
    // when the header, the final flush or the close failed (the recording is then not whole).
    bool close() override;
    // Elements written; the data size grows by size * count when all were written.
    size_t write(const void *buffer, size_t size, size_t count) override;

    uint32_t mode() const { return mode_; }
    uint32_t codec() const { return codec_; }
    uint32_t data_size() const { return data_size_; }
    uint32_t data_offset() const { return header_.data_offset; }
    bool is_read_mode() const { return mode_ & WAV_MODE_READ; }
    bool is_write_mode() const { return mode_ & WAV_MODE_WRITE; }
    bool is_loop_mode() const { return mode_ & WAV_MODE_LOOP; }
    bool is_append_mode() const { return mode_ & WAV_MODE_APPEND; }
    bool is_valid() const { return valid_; }
    // True when the position has reached the end of the data.
    bool eod() const;
    bool seek_to_data();
    const wav_header &header() const { return header_; }

private:
    int read_header();
    bool write_header();
    bool setup_header(uint32_t codec);
    bool data_chunk_is_last() const;

    wav_header header_{};
    bool valid_ = false;
    uint32_t codec_ = 0;
    uint32_t data_size_ = 0;
    uint32_t mode_ = 0;
};

}  // namespace files

#endif
