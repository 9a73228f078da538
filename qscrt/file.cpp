#include "qscrt/file.h"

#include "qscrt/log.h"

namespace files {

file_stream::~file_stream()
{
    file_stream::close();
}

bool file_stream::open(const char *path, const char *mode)
{
    if (f)
        sysdep_report_assert("file", __LINE__, "!f");
    if (!path || !mode)
        return false;
    f = fopen(path, mode);
    return f != nullptr;
}

bool file_stream::close()
{
    if (!f)
        return false;
    fclose(f);
    f = nullptr;
    return true;
}

size_t file_stream::read(void *buffer, size_t size, size_t count)
{
    return f ? fread(buffer, size, count, f) : 0;
}

size_t file_stream::write(const void *buffer, size_t size, size_t count)
{
    return f ? fwrite(buffer, size, count, f) : 0;
}

bool file_stream::seek(long offset, int whence)
{
    return f && fseek(f, offset, whence) == 0;
}

long file_stream::tell() const
{
    return f ? ftell(f) : -1;
}

bool file_stream::getpos(fpos_t *position) const
{
    return f && fgetpos(f, position) == 0;
}

bool file_stream::setpos(const fpos_t *position)
{
    return f && fsetpos(f, position) == 0;
}

bool file_stream::rewind(long n)
{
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
