#pragma once
/* ZNCP device-control protocol: tag lists, sessions with retransmission and keep-alive.
 * Every function must be called from the one thread that also runs the host's timers.
 * Results: 0 success, -1 failure, unless a function says otherwise. */
#include <stdint.h>

#define ZNCP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZncpTimerProc)(int handle, uint32_t argument);

/* Host services. size must be at least sizeof(ZncpHostConfig); the record is copied. */
typedef struct ZncpHostConfig {
    uint32_t size;
    /* ipv4: address bytes in network order read as one word, 0 = no confirmed address;
     * port in network byte order. Returns 0 when sent. */
    int (*send)(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port,
                int reserved);
    uint16_t (*timerStart)(void *context, unsigned milliseconds, ZncpTimerProc callback, uint32_t argument);
    uint16_t (*timerRestart)(void *context, uint16_t handle, unsigned milliseconds);
    uint16_t (*timerCancel)(void *context, uint16_t handle);
    void *(*memAlloc)(void *context, unsigned size);
    int (*memFree)(void *context, void *pointer);
    int (*keyLookup)(unsigned char key[16], uint32_t deviceId);
} ZncpHostConfig;

/* Callbacks. size must be at least sizeof(ZncpCallbacks). onTag, onBegin and onEnd are
 * required; ended is required when opened is given. Payloads are valid during the call only. */
typedef struct ZncpCallbacks {
    uint32_t size;
    int (*opened)(int session, uint32_t deviceId);
    int (*ended)(int session, int reason); /* 1 failure, 0 the peer finished the session */
    int (*onTag)(int session, int type, unsigned payloadLength, const unsigned char *payload,
                 uint32_t status);
    int (*onBegin)(int session, int kind);
    int (*onEnd)(int session);
} ZncpCallbacks;

#define ZNCP_FLAG_FINAL 0x0002
/* Session indexes run from 0 to ZNCP_SESSION_COUNT - 1. */
#define ZNCP_SESSION_COUNT 256

/* Once per process; a second call returns -1. */
ZNCP_EXPORT int ZNCP_Initialize(void *context, int ignored, const ZncpHostConfig *config,
                                const ZncpCallbacks *callbacks);
/* Returns a tag-list handle 0..255 (1000 bytes of tags, 992 with longTrailer) or -1. */
ZNCP_EXPORT int ZNCP_OpenTagList(int longTrailer);
/* -1 when the list is not open or the tag does not fit; the list is then unchanged. */
ZNCP_EXPORT int ZNCP_AddTagToList(unsigned list, int type, unsigned length, const void *value);
/* Always -1: lists come back to the pool when answered or when their session closes. */
ZNCP_EXPORT int ZNCP_CloseTagList(int list);
/* Opens a session (the host learns its index through opened) and sends the list. */
ZNCP_EXPORT int ZNCP_SendInitializingMessage(const unsigned char address[4], uint32_t deviceId, int list);
/* Sends or queues a list in a session; list -1 sends an empty packet. One in flight, one queued. */
ZNCP_EXPORT int ZNCP_SendPacket_Host(int session, int list, int final);
/* -1 for a malformed datagram, else 0 (also when it matched no session). */
ZNCP_EXPORT int ZNCP_HandleReceivedPacket(const void *datagram, unsigned length,
                                          const unsigned char source[4]);
/* Frees the session and its lists without calling back. */
ZNCP_EXPORT int ZNCP_CloseSession(int session);
/* The source address of the last accepted reply (the opening address until one came), or NULL. */
ZNCP_EXPORT const unsigned char *ZNCP_GetResponseIP(int session);

#ifdef __cplusplus
}
#endif
