/*
 * Provides POSIX helpers for creating directories, copying files, locating the executable and
 * checking existence, plus a findfirst/findnext/findclose search built on glob. findfirst
 * allocates a search holding the glob matches and a cursor and stores it in the record's
 * ff_handle. fill_next advances the cursor and fills the record from stat. findclose frees the
 * search and clears the handle, and it is still needed after findnext reports the end.
 */
#include "qscrt/fs_util.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kNothingFound = -2;
constexpr int kBadArguments = -1;
constexpr int kEndOfSearch = 1;
constexpr int kDosEpochYear = 1980;
constexpr mode_t kDirMode = 0777;
constexpr size_t kCopyChunk = 64 * 1024;

struct search {
    glob_t matches;
    size_t next;
};

void dos_time(time_t when, uint16_t &time_out, uint16_t &date_out)
{
    struct tm local;
    if (!localtime_r(&when, &local) || local.tm_year + 1900 < kDosEpochYear) {
        time_out = 0;
        // Times that localtime_r cannot convert, or that fall before 1980, cannot be packed, so
        // they become midnight of the earliest DOS date: month 1 in bits 5-8, day 1 in the low
        // bits.
        date_out = uint16_t((1 << 5) | 1);  // 1980-01-01
        return;
    }
    // Seconds are stored halved: 14:30:59 packs as (14 << 11) | (30 << 5) | 29 = 29661.
    time_out = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date_out =
        uint16_t(((local.tm_year + 1900 - kDosEpochYear) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

time_t birth_time(const char *path, const struct stat &info)
{
    struct statx extended;
    // The birth time is used only when statx succeeds and reports it in stx_mask; otherwise the
    // status change time is returned.
    if (statx(AT_FDCWD, path, 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME))
        return time_t(extended.stx_btime.tv_sec);
    return info.st_ctime;
}

void copy_name(char *to, size_t size, const char *from)
{
    // snprintf truncates and always terminates, so the 13-byte short name keeps only the first 12
    // characters.
    snprintf(to, size, "%s", from);
}

// Fills the record from the next match; false at the end.
bool fill_next(ffblk *record)
{
    auto *s = static_cast<search *>(record->ff_handle);
    while (s->next < s->matches.gl_pathc) {
        const char *path = s->matches.gl_pathv[s->next++];
        struct stat info;
        if (stat(path, &info) != 0)
            continue;  // vanished since the search began
        const char *slash = strrchr(path, '/');
        const char *name = slash ? slash + 1 : path;
        record->ff_attrib = S_ISDIR(info.st_mode) ? FA_DIREC : FA_ARCH;
        // The read-only flag reflects the calling process's write access, not the mode bits.
        if (access(path, W_OK) != 0)
            record->ff_attrib |= FA_RDONLY;
        if (name[0] == '.')
            record->ff_attrib |= FA_HIDDEN;
        dos_time(info.st_mtime, record->ff_ftime, record->ff_fdate);
        dos_time(birth_time(path, info), record->ff_ctime, record->ff_cdate);
        record->ff_fsize = info.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.st_size);
        copy_name(record->ff_name, sizeof record->ff_name, name);
        copy_name(record->ff_longname, sizeof record->ff_longname, name);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int mkfulldir(const char *path)
{
    if (!path || !path[0])
        return -1;
    std::string full;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return -1;
        full = std::string(cwd) + "/" + path;
    } else {
        full = path;
    }
    // Each prefix ending before a '/' is created in turn, and then the full path. The index starts
    // at 1 so the root alone is never tried, and an existing prefix (EEXIST) is accepted.
    for (size_t at = 1; at <= full.size(); ++at) {
        if (at != full.size() && full[at] != '/')
            continue;
        std::string part = full.substr(0, at);
        if (mkdir(part.c_str(), kDirMode) != 0 && errno != EEXIST)
            return -1;
    }
    struct stat info;
    // EEXIST also passes when a file is in the way, so the final stat confirms a directory.
    return stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : -1;
}

int fs_copy(const char *existing, const char *new_file)
{
    if (!existing || !new_file)
        return 1;
    FILE *in = fopen(existing, "rb");
    if (!in)
        return 1;
    FILE *out = fopen(new_file, "wb");
    if (!out) {
        fclose(in);
        return 1;
    }
    // On the heap: a thread_local buffer would sit in the static TLS of every thread of
    // every program that links the library, and glibc takes static TLS from each thread's
    // stack (64 KB of a library's 100 KB worker stacks).
    std::vector<char> chunk(kCopyChunk);
    bool ok = true;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), in)) > 0)
        if (fwrite(chunk.data(), 1, n, out) != n) {
            ok = false;
            break;
        }
    ok = ok && !ferror(in);
    fclose(in);
    // fclose(out) is evaluated first so the output is closed even after a failure; a failing close
    // counts as failure, and a partial output file is left in place.
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}

char *fs_get_module_path(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    char exe[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept back for the terminator.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (!slash)
        return nullptr;
    *slash = '\0';
    // An executable in the root leaves an empty string, which becomes "/".
    if (exe[0] == '\0')
        strcpy(exe, "/");
    if (strlen(exe) + 1 > size)
        return nullptr;
    strcpy(buffer, exe);
    return buffer;
}

int fs_file_exists(const char *path)
{
    struct stat info;
    return path && stat(path, &info) == 0;
}

int fs_dir_exists(const char *path)
{
    return fs_file_exists(path);
}

int findfirst(const char *pattern, ffblk *record)
{
    if (!pattern || !pattern[0] || !record)
        return kBadArguments;
    auto *s = new search{};
    // Without GLOB_NOCHECK a pattern with no match makes glob return non-zero, so an empty result
    // lands here too.
    if (glob(pattern, 0, nullptr, &s->matches) != 0) {
        globfree(&s->matches);
        delete s;
        record->ff_handle = nullptr;
        return kNothingFound;
    }
    record->ff_handle = s;
    // Every match may vanish before its stat, leaving nothing to report, so the search is freed
    // here.
    if (!fill_next(record)) {
        findclose(record);
        return kNothingFound;
    }
    return 0;
}

int findnext(ffblk *record)
{
    if (!record || !record->ff_handle)
        return kBadArguments;
    return fill_next(record) ? 0 : kEndOfSearch;
}

int findclose(ffblk *record)
{
    if (!record || !record->ff_handle)
        return kBadArguments;
    auto *s = static_cast<search *>(record->ff_handle);
    globfree(&s->matches);
    delete s;
    record->ff_handle = nullptr;
    return 0;
}

}  // extern "C"
