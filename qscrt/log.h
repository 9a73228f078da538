#pragma once

// The process-wide logger. Messages are stamped with the local time, kept in the order
// in which their formatting began (across threads) and written to the sinks: standard
// output, a log file, up to 16 callbacks, the system's debug output (standard error).
// Each line of output starts with "dd.mm.yy hh:mm:ss.mmm> "; a message's text before its
// first line feed continues the current line, so messages begin with "\n".

#include <stdarg.h>
#include <stdio.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Output switches of qv_set_log_out; 4 and 5 are stored without effect.
enum {
    QV_LOG_OUT_STDOUT = 0,
    QV_LOG_OUT_FILE = 1,  // 0 closes; 2 opens for appending; other non-zero truncates
    QV_LOG_OUT_CALLBACKS = 2,
    QV_LOG_OUT_DEBUGGER = 3,
    QV_LOG_OUT_SWITCHES = 6,
    QV_LOG_CALLBACK_SLOTS = 16,
    QV_DEFAULT_DEBUG_LEVEL = 25,
};

// 1 when logged, 0 when no memory could be had.
QSCRT_API int qv_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
QSCRT_API int qv_vprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// The stream is ignored: all text goes to the logger.
QSCRT_API int qv_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
QSCRT_API int qv_vfprintf(FILE *stream, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
// -1 without logging when level is above the debug level (initially 25).
QSCRT_API int qv_debug_trace(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns the previous level.
QSCRT_API int qv_set_debug_level(int level);
// 0; -1 for an index outside 0-5.
QSCRT_API int qv_set_log_out(int index, int value);
// 0. Reopens the file when the name changes and file output is on.
QSCRT_API int qv_set_log_file_name(const char *name);

// Called with one NUL-terminated chunk of output; must not log.
typedef void (*qv_fprintf_callback)(const char *text);
// 0; -1 when all 16 slots are taken.
QSCRT_API int qv_set_fprintf_callback(qv_fprintf_callback callback);
// 0; -1 when null or not registered.
QSCRT_API int qv_remove_fprintf_callback(qv_fprintf_callback callback);

// Logs a framed report of the failed expression and ends the process (abort).
QSCRT_API void sysdep_report_assert(const char *file, int line, const char *expression)
    __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

// Structural faults: report and end the process.
#define QV_ASSERT(expression) ((expression) ? (void)0 : sysdep_report_assert(__FILE__, __LINE__, #expression))
