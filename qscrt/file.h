#pragma once

// A thin owner of one C library stream.

#include <stddef.h>
#include <stdio.h>

#include "qscrt/export.h"

#ifdef __cplusplus

namespace files {

class QSCRT_API file_stream {
public:
    file_stream() = default;
    file_stream(const file_stream &) = delete;
    file_stream &operator=(const file_stream &) = delete;
    virtual ~file_stream();
    // True when opened; opening an open stream ends the process.
    virtual bool open(const char *path, const char *mode);
    // False when nothing was open.
    virtual bool close();
    // Elements transferred.
    virtual size_t read(void *buffer, size_t size, size_t count);
    virtual size_t write(const void *buffer, size_t size, size_t count);

    bool seek(long offset, int whence);
    long tell() const;
    bool getpos(fpos_t *position) const;
    bool setpos(const fpos_t *position);
    // Back / forward by n bytes from the current position.
    bool rewind(long n);
    bool forward(long n);
    bool to_begin();
    bool to_end();
    FILE *file() const { return stream_; }
    operator FILE *() const { return stream_; }

protected:
    FILE *stream_ = nullptr;
};

}  // namespace files

#endif
