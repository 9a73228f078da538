/*
 * Wraps one C stdio stream in a class that closes it on destruction. Every operation checks for an
 * open stream and reports failure instead of touching a null FILE.
 */
#include "qscrt/file.h"

#include "qscrt/log.h"

namespace files {

file_stream::~file_stream()
{
    // Qualified so the base close runs; during destruction a virtual call would not reach an
    // override anyway.
    file_stream::close();
}

bool file_stream::open(const char *path, const char *mode)
{
    if (stream_)
        sysdep_report_assert("file", __LINE__, "!f");
    if (!path || !mode)
        return false;
    stream_ = fopen(path, mode);
    return stream_ != nullptr;
}

bool file_stream::close()
{
    if (!stream_)
        return false;
    fclose(stream_);
    stream_ = nullptr;
    return true;
}

size_t file_stream::read(void *buffer, size_t size, size_t count)
{
    return stream_ ? fread(buffer, size, count, stream_) : 0;
}

size_t file_stream::write(const void *buffer, size_t size, size_t count)
{
    return stream_ ? fwrite(buffer, size, count, stream_) : 0;
}

bool file_stream::seek(long offset, int whence)
{
    return stream_ && fseek(stream_, offset, whence) == 0;
}

long file_stream::tell() const
{
    // Gives -1 when no stream is open, the same value ftell gives on failure.
    return stream_ ? ftell(stream_) : -1;
}

bool file_stream::getpos(fpos_t *position) const
{
    return stream_ && fgetpos(stream_, position) == 0;
}

bool file_stream::setpos(const fpos_t *position)
{
    return stream_ && fsetpos(stream_, position) == 0;
}

bool file_stream::rewind(long n)
{
    // A negative n moves forward instead.
    return seek(-n, SEEK_CUR);
}

bool file_stream::forward(long n)
{
    return seek(n, SEEK_CUR);
}

bool file_stream::to_begin()
{
    return seek(0, SEEK_SET);
}

bool file_stream::to_end()
{
    return seek(0, SEEK_END);
}

}  // namespace files
