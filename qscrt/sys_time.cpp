/*
 * Fills the local time through localtime_r and answers every other query with fixed values: no
 * correction, no daylight saving and version 1. Each returns 0 only when a required pointer is
 * null.
 */
#include "qscrt/sys_time.h"

extern "C" {

int _getlasttime(struct tm *now)
{
    if (!now)
        return 0;
    const time_t seconds = time(nullptr);
    localtime_r(&seconds, now);
    return 1;
}

int _getdailytimecorr(int *correction)
{
    if (!correction)
        return 0;
    *correction = 0;
    return 1;
}

int _getdailightsaving(int *bias, int *active)
{
    if (!bias)
        return 0;
    *bias = 0;
    if (!active)
        return 0;
    *active = 0;
    return 1;
}

int _setdailightsaving(void)
{
    return 1;
}

int get_os_version(int *version)
{
    if (version)
        *version = 1;
    return 1;
}

}  // extern "C"
