#pragma once

// Forwarders to the optional voice-file plug-in "wvp/wvpfile.so" under the current working
// directory, loaded on the first call and unloaded at exit. Arguments pass unchanged
// (up to four pointer-sized values); the result is the plug-in's, or TWAV_NO_PLUGIN when
// the plug-in or the function is missing.

#include "qscrt/export.h"

enum { TWAV_NO_PLUGIN = 0x10013 };

#ifdef __cplusplus
extern "C" {
#endif

QSCRT_API int twav_open(void *a1, void *a2, void *a3, void *a4);
QSCRT_API int twav_close(void *a1, void *a2, void *a3, void *a4);
QSCRT_API int twav_get_compression(void *a1, void *a2, void *a3, void *a4);

#ifdef __cplusplus
}
#endif
