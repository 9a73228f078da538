#pragma once
/* Switch-control library: a table of up to 256 devices, each polled for its seven
 * parameters over its own ZNCP session, with control commands (restart, shutdown).
 *
 * Every function returns 0 on success and -1 on failure (ZNCPH_DeviceControl may also
 * return the failure of its send). The library owns no socket, clock or thread: the
 * host's send and timer functions come in through ZncpHostConfig, and all calls, timer
 * callbacks and events must happen on one thread.
 *
 * Events reach the host through ZncphEventProc(kind, payload, tag); every payload is
 * an array of uint32_t beginning with its own size in bytes and is valid only during
 * the call:
 *   ZNCPH_EVENT_PARAMETERS        {116, 28-word parameter block}           device tag
 *   ZNCPH_EVENT_CONTROL_ACCEPTED  {12, 0, deadline ms}                     control tag
 *   ZNCPH_EVENT_CONTROL_RESULT    {8, code} or {16, code, mode, flag}      control tag
 *   ZNCPH_EVENT_LINK              {8, code}: 1 lost, 2 connecting, 3 answering  device tag
 * Device and control tags are the host's own values (pointers) handed back unchanged.
 *
 * Control result codes (CONTROL_RESULT, word 1); every command ends with exactly one:
 *      0  done: back in the requested mode and flag (any flag for recovery), or shut down
 *    796  back, but in a higher mode or with the other flag (words 2 and 3 say which)
 *   -851  no acknowledgement within the period, or the session failed before it
 *    -13  not back before the deadline
 *   -759  probing found its permission withdrawn
 *   -995  abandoned: the device was removed or the library shut down while it ran
 * 1..255  the device's refusal status (255 also for a short acknowledgement)
 *     -1  the command could not be sent (no session, no free tag list) */

#include <stdint.h>

#include "zncp_lib/zncp.h"

#if defined(ZNCP_SWITCHES_BUILDING)
#define ZNCPH_API __attribute__((visibility("default")))
#else
#define ZNCPH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZncpDeviceConfig { /* 44 bytes */
    uint32_t size;
    uint32_t deviceId;
    char key[24];
    uint32_t address; /* IPv4, network byte order */
    uint16_t port;
    uint16_t reserved;
    uint32_t period;
} ZncpDeviceConfig;

typedef int (*ZncphEventProc)(int kind, const void *payload, uintptr_t tag);

enum {
    ZNCPH_EVENT_PARAMETERS = 0,
    ZNCPH_EVENT_CONTROL_ACCEPTED = 1,
    ZNCPH_EVENT_CONTROL_RESULT = 2,
    ZNCPH_EVENT_LINK = 3
};

#define ZNCPH_RESULT_ABANDONED (-995)

#define ZNCPH_TAG_CONTROL 0x30
#define ZNCPH_TAG_RECONNECT 0x31

/* -1 when already initialised, or when config, event or a timer function is missing. */
ZNCPH_API int ZNCPH_Initialize(const ZncpHostConfig *config, ZncphEventProc event, void *context);
/* Ends running commands (result -995), stops every poll, timer and session and empties the
 * device table; ZNCPH_Initialize may then be called again. */
ZNCPH_API int ZNCPH_Shutdown(void);
/* -1 when the table is full or the identifier is already in it; polls at once. */
ZNCPH_API int ZNCPH_AddDeviceToList(const ZncpDeviceConfig *device, uintptr_t deviceTag);
/* -1 for an unknown identifier; a running command ends with result -995, then LINK 1 with
 * the device's tag. */
ZNCPH_API int ZNCPH_RemoveDeviceFromList(uint32_t deviceId);
/* New address, port and period; the open session is left alone. */
ZNCPH_API int ZNCPH_ChangeDeviceParameters(const ZncpDeviceConfig *device);
/* type 1: {u32 size >= 12, u32 command, u32 flag}; type 2: {u32 size >= 4}, shutdown. */
ZNCPH_API int ZNCPH_DeviceControl(uint32_t deviceId, int type, const void *parameters, uintptr_t controlTag);
ZNCPH_API int ZNCPH_UDP_HandleReceivedPacket(const void *datagram, unsigned length, uint32_t sourceAddress,
                                             uint16_t sourcePort, int reserved);

#ifdef __cplusplus
}
#endif
