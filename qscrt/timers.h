#pragma once

// One process-wide set of one-shot timers, driven by the caller: one wheels_rotator()
// call is one tick (the locator ticks every 10 ms), run_task_timer() runs what is due.
//
// Four wheels of 256 slots, one per byte of the 32-bit tick counter:
//
//   wheel  delay (ticks)        slot chosen by       granularity at 10 ms/tick   reach
//   0      1 .. 0xFF            expiry byte 0        10 ms                       2.55 s
//   1      0x100 .. 0xFFFF      expiry byte 1        2.56 s                      10.9 min
//   2      0x10000 .. 0xFFFFFF  expiry byte 2        10.9 min                    46.6 h
//   3      0x1000000 ..         expiry byte 3        46.6 h                      497 days
//
// A timer sits in the wheel of its delay's highest non-zero byte and keeps the expiry
// bits below that byte as its residual. A tick moves wheel 0's slot for the new counter
// to the ready list, and, only when byte 0 of the counter has wrapped to 0, wheel 1's
// slot as well, and so on up. run_task_timer() takes each ready timer: a non-zero
// residual places it again with delay = residual (the lower counter bytes are 0 then, so
// it lands in its true slot of a lower wheel); a zero residual runs its callback.
// Arming, cancelling and each tick are constant time, whatever the number of timers.
//
// Order of timers due on one tick: within a slot, armed first runs first; timers already
// in the ready list run before those a later tick moves there; on a cascading tick,
// wheel 0's slot runs before the re-sorted timers of the higher wheels.
//
// A timer armed with delay d fires in the run_task_timer() after the d-th following
// tick; delay 0 fires in the next run_task_timer() without a tick. Callbacks run with
// the recursive lock held and may set, reset and clear timers on their own thread;
// a callback that neither re-arms nor clears its timer frees it after returning.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TIMER_WHEELS = 4,
    TIMER_WHEEL_BITS = 8,
    TIMER_WHEEL_SLOTS = 1 << TIMER_WHEEL_BITS,
    TIMER_WHEEL_MASK = TIMER_WHEEL_SLOTS - 1,
    TIMER_MAX_COUNT = 0xFFFF,  // capacity is 16 bits; 0xFFFF also means "no timer"
};

typedef void (*timer_callback)(int id, uint32_t user_value);

// 0 ok; 1 when count (low 16 bits) is 0, a set exists, or memory cannot be had.
QSCRT_API int init_timers(unsigned count);
// Releases the set; no callback runs. Harmless without a set.
QSCRT_API void delete_timers(void);
// Timer id 0 .. capacity - 1, or -1 (no set, no free record).
QSCRT_API int set_timer(uint32_t delay, timer_callback cb, uint32_t user_value);
// Re-arms an armed timer with a new delay from now; its id, or -1 (no set, bad id, not armed).
QSCRT_API int reset_timer(uint16_t id, uint32_t delay);
// Cancels an armed timer; its id, or -1 as reset_timer.
QSCRT_API int clear_timer(uint16_t id);
// One tick; 1 when timers are ready to run, else 0.
QSCRT_API uint16_t wheels_rotator(void);
// Runs every ready timer.
QSCRT_API void run_task_timer(void);
// Ticks since init_timers (0 without a set).
QSCRT_API uint32_t absolute_time(void);
// Free records (0 without a set).
QSCRT_API uint16_t get_free_timers(void);
// When the earliest armed timer runs, so a caller can sleep until then: 1 with *ticks
// the ticks to go (0: the next run_task_timer() runs timers; d: the one after the d-th
// following tick), or 0 when no timer is armed (or without a set). Cheap: the wheels
// keep their earliest expiry, as a kernel's timer base does.
QSCRT_API int next_timer_due(uint32_t *ticks);

// 100.
QSCRT_API uint32_t qv_get_clock_per_sec(void);
// 8000.
QSCRT_API uint32_t qv_get_tick_per_sec(void);
// 1/8000 s ticks since this function's first call (wrapping).
QSCRT_API uint32_t qv_get_tick_count(void);
// Milliseconds since this function's first call (wrapping).
QSCRT_API uint32_t qv_get_msec_count(void);

#ifdef __cplusplus
}
#endif
