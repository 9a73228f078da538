#pragma once

// Small file-system helpers and a directory search with the shell's wildcard rules.

#include <stddef.h>
#include <stdint.h>

#include "qscrt/export.h"

enum {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,
    FA_DIREC = 0x10,
    FA_ARCH = 0x20,
    FF_SHORT_NAME = 13,
    FF_LONG_NAME = 260,
};

// One found entry. Times and dates are in the packed DOS form:
// time (hour << 11) | (minute << 5) | (second / 2), date ((year - 1980) << 9) | (month << 5) | day.
struct ffblk {
    uint8_t ff_attrib;
    uint16_t ff_ftime;  // last write
    uint16_t ff_fdate;
    uint32_t ff_fsize;  // saturates at 4 GiB - 1
    char ff_name[FF_SHORT_NAME];
    char ff_longname[FF_LONG_NAME];
    uint16_t ff_ctime;  // creation (status change where the system keeps no birth time)
    uint16_t ff_cdate;
    void *ff_handle;
};

#ifdef __cplusplus
extern "C" {
#endif

// 0 after creating every missing directory of the path; -1 when the path cannot be made
// absolute or a directory cannot be created.
QSCRT_API int mkfulldir(const char *path);
// 0 on success (an existing new file is overwritten), 1 on failure.
QSCRT_API int fs_copy(const char *existing, const char *new_file);
// The running program's directory without the trailing separator; null when it does not fit.
QSCRT_API char *fs_get_module_path(char *buffer, size_t size);
// Non-zero when a file or directory of that name exists (both behave alike).
QSCRT_API int fs_file_exists(const char *path);
QSCRT_API int fs_dir_exists(const char *path);
// Pattern with *, ? and [...] in its last part (and directories). 0 and the first entry;
// -2 when nothing matches; -1 for bad arguments. findnext: 0, 1 at the end, -1 for bad
// arguments. findclose releases the search.
QSCRT_API int findfirst(const char *pattern, ffblk *record);
QSCRT_API int findnext(ffblk *record);
QSCRT_API int findclose(ffblk *record);

#ifdef __cplusplus
}
#endif
