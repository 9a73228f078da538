#include "boardrecovery/dump_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace boardrecovery {
namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

File openFile(const std::string &path, const char *how)
{
    return File(std::fopen(path.c_str(), how), &std::fclose);
}

size_t extensionAt(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path.size();
    return dot;
}

bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::string badBlockPath(const std::string &path)
{
    return path.substr(0, extensionAt(path)) + ".bad";
}

std::string newDumpFileName(const std::string &dir, const char *prefix, const std::tm &t)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    std::string base = dir;
    if (!base.empty() && base.back() != '/')
        base += '/';
    base += prefix;
    base += stamp;
    std::string name = base + ".bin";
    for (int n = 2; exists(name) || exists(badBlockPath(name)); ++n)
        name = base + "_" + std::to_string(n) + ".bin";
    return name;
}

FileWrite writeDumpPart(const std::string &path, bool create, const uint8_t *bytes, size_t count)
{
    FileWrite result;
    File file = openFile(path, create ? "wb" : "r+b");
    if (!file || (!create && std::fseek(file.get(), 0, SEEK_END) != 0))
        return result;
    result.opened = true;
    result.written = std::fwrite(bytes, 1, count, file.get());
    if (std::fflush(file.get()) != 0)
        result.written = 0;
    return result;
}

FileWrite writeAtOffset(const std::string &path, bool create, uint64_t offset, const uint8_t *bytes,
                        size_t count)
{
    FileWrite result;
    File file = openFile(path, create ? "wb" : "r+b");
    if (!file || (!create && std::fseek(file.get(), long(offset), SEEK_SET) != 0))
        return result;
    result.opened = true;
    result.written = std::fwrite(bytes, 1, count, file.get());
    if (std::fflush(file.get()) != 0)
        result.written = 0;
    return result;
}

size_t readAtOffset(const std::string &path, uint64_t offset, uint8_t *bytes, size_t count)
{
    File file = openFile(path, "rb");
    if (!file || std::fseek(file.get(), long(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(bytes, 1, count, file.get());
}

}  // namespace boardrecovery
