/* A preloaded library that fails one system call wrapper, for the fault suite. Only calls on
 * files below QV_FAIL_PATH count; the QV_FAIL_NTH-th of those made through QV_FAIL_CALL fails
 * with QV_FAIL_ERRNO (default EIO):
 *
 *   openat  open, open64, openat, openat64 (failing: nothing is opened)
 *   write   write, pwrite, pwrite64        (nothing is written)
 *   fsync   fsync, fdatasync               (nothing is synced)
 *   rename  rename, renameat, renameat2    (nothing is renamed)
 *   unlink  unlink, unlinkat               (nothing is removed)
 *   close   close                          (the descriptor is closed all the same, as Linux does)
 *
 * QV_FAIL_NTH=0 fails nothing. At exit, when QV_FAIL_REPORT names a file, one line per kind
 * "kind calls" is written there, and "failed kind path" once a call was failed, so the suite
 * knows how many calls a run made and whether its fault hit. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum kind { K_OPENAT, K_WRITE, K_FSYNC, K_RENAME, K_UNLINK, K_CLOSE, K_COUNT };
static const char *const kind_names[K_COUNT] = {"openat", "write", "fsync", "rename", "unlink", "close"};

static atomic_long calls[K_COUNT];
static atomic_int failed_once;
static char failed_path[512];

static const char *prefix(void)
{
    const char *p = getenv("QV_FAIL_PATH");
    return p && *p ? p : NULL;
}

static int below(const char *path)
{
    const char *p = prefix();
    return p && path && strncmp(path, p, strlen(p)) == 0;
}

/* The path of an open descriptor, "?" when it has none. */
static void fd_path(int fd, char *target, size_t size)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(proc, target, size - 1);
    if (n <= 0)
        snprintf(target, size, "?");
    else
        target[n] = '\0';
}

/* Counts a call on a file below the prefix; true when this is the one to fail. */
static int hit(enum kind kind, const char *path)
{
    long n = atomic_fetch_add(&calls[kind], 1) + 1;
    const char *call = getenv("QV_FAIL_CALL");
    const char *nth = getenv("QV_FAIL_NTH");
    if (!call || !nth || strcmp(call, kind_names[kind]) != 0 || atol(nth) != n)
        return 0;
    if (atomic_exchange(&failed_once, 1) == 0)
        snprintf(failed_path, sizeof failed_path, "%s", path ? path : "?");
    const char *code = getenv("QV_FAIL_ERRNO");
    errno = code ? atoi(code) : EIO;
    return 1;
}

static int hit_fd(enum kind kind, int fd)
{
    char target[512];
    fd_path(fd, target, sizeof target);
    return below(target) && hit(kind, target);
}

#define NEXT(name) ((__typeof__(&(name)))dlsym(RTLD_NEXT, #name))

static int takes_mode(int flags)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
}

/* int mode: the argument after flags, when flags say there is one. */
#define TAKE_MODE()                                                                                          \
    int mode = 0;                                                                                            \
    if (takes_mode(flags)) {                                                                                 \
        va_list args;                                                                                        \
        va_start(args, flags);                                                                               \
        mode = va_arg(args, int);                                                                            \
        va_end(args);                                                                                        \
    }

static int open_fails(const char *path)
{
    return below(path) && hit(K_OPENAT, path);
}

int open(const char *path, int flags, ...)
{
    TAKE_MODE()
    return open_fails(path) ? -1 : NEXT(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    TAKE_MODE()
    return open_fails(path) ? -1 : NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    TAKE_MODE()
    return open_fails(path) ? -1 : NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    TAKE_MODE()
    return open_fails(path) ? -1 : NEXT(openat64)(dir, path, flags, mode);
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    if (fd > 2 && hit_fd(K_WRITE, fd))
        return -1;
    return NEXT(write)(fd, bytes, count);
}

ssize_t pwrite(int fd, const void *bytes, size_t count, off_t offset)
{
    if (hit_fd(K_WRITE, fd))
        return -1;
    return NEXT(pwrite)(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void *bytes, size_t count, off64_t offset)
{
    if (hit_fd(K_WRITE, fd))
        return -1;
    return NEXT(pwrite64)(fd, bytes, count, offset);
}

int fsync(int fd)
{
    if (hit_fd(K_FSYNC, fd))
        return -1;
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    if (hit_fd(K_FSYNC, fd))
        return -1;
    return NEXT(fdatasync)(fd);
}

int rename(const char *from, const char *to)
{
    if (below(from) && hit(K_RENAME, from))
        return -1;
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    if (below(from) && hit(K_RENAME, from))
        return -1;
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    if (below(from) && hit(K_RENAME, from))
        return -1;
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    if (below(path) && hit(K_UNLINK, path))
        return -1;
    return NEXT(unlink)(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    if (below(path) && hit(K_UNLINK, path))
        return -1;
    return NEXT(unlinkat)(dir, path, flags);
}

int close(int fd)
{
    if (fd > 2 && hit_fd(K_CLOSE, fd)) {
        int error = errno;
        NEXT(close)(fd);
        errno = error;
        return -1;
    }
    return NEXT(close)(fd);
}

__attribute__((destructor)) static void report(void)
{
    const char *file = getenv("QV_FAIL_REPORT");
    if (!file)
        return;
    int fd = NEXT(open)(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[640];
    for (int k = 0; k < K_COUNT; ++k) {
        int n = snprintf(line, sizeof line, "%s %ld\n", kind_names[k], (long)atomic_load(&calls[k]));
        NEXT(write)(fd, line, (size_t)n);
    }
    if (atomic_load(&failed_once)) {
        int n = snprintf(line, sizeof line, "failed %s %s\n", getenv("QV_FAIL_CALL"), failed_path);
        NEXT(write)(fd, line, (size_t)n);
    }
    NEXT(close)(fd);
}
