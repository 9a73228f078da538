#pragma once

// Time and system queries with fixed answers on this platform.

#include <time.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 after filling *now with the local time; 0 when now is null.
QSCRT_API int _getlasttime(struct tm *now);
// Stores 0 and returns 1; 0 when correction is null.
QSCRT_API int _getdailytimecorr(int *correction);
// Stores 0 in both and returns 1; 0 when either pointer is null (first still cleared).
QSCRT_API int _getdailightsaving(int *bias, int *active);
// 1.
QSCRT_API int _setdailightsaving(void);
// Stores 1 and returns 1.
QSCRT_API int get_os_version(int *version);

#ifdef __cplusplus
}
#endif
