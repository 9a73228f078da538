// Timer churn at a constant number of live timers: the qscrt wheel against libuv's
// timer heap and a std::priority_queue baseline.
//   arm+cancel: cancel a live timer and arm it again with a random delay.
//   arm+fire:   every timer that fires arms itself again with a random delay.

#include <uv.h>

#include <cstdio>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "bench/qscrt_core/stopwatch.h"
#include "qscrt/qscrt.h"
#include "qscrt/timer_wheel.h"

namespace {

// Counts for the table rows. The largest is beyond what 16-bit ids can address, so only the
// engine, libuv and the heap run at it.
constexpr uint32_t kSmallCount = 8192;
constexpr uint32_t kLargeCount = 1048576;
constexpr uint32_t kApiMaxCount = 65535;  // the exported set's 16-bit ids
constexpr uint32_t kCancelOps = 1000000;
// Fire runs stop once at least this many timers have fired. A tick can fire many timers, so the
// real count is used for the per-fire figure.
constexpr uint32_t kFires = 1000000;
constexpr uint32_t kDelayRange = 65536;  // arm+cancel delays: wheels 0 and 1
constexpr uint32_t kFiresPerTick = 32;   // arm+fire delays span count / 16 ticks
// The delay table holds 2^20 values and is indexed by masking, so it repeats after 1048576 draws.
constexpr uint32_t kRandomTableBits = 20;

std::vector<uint32_t> g_random;
// Read position in g_random. It is never reset, so each run draws the values after the ones the
// previous run used.
uint32_t g_next = 0;

inline uint32_t randomDelay(uint32_t range)
{
    // Gives a delay from 1 to range inclusive, and the +1 keeps zero delays out. For example,
    // range 512 gives 1..512. The mask wraps the index, so g_next may overflow without leaving the
    // table.
    return 1 + g_random[g_next++ & ((1u << kRandomTableBits) - 1)] % range;
}

double nsPer(double seconds, uint64_t ops)
{
    return seconds * 1e9 / double(ops);
}

// Enough operations to replace every live timer twice, so amortised costs show.
uint32_t cancelOps(uint32_t count)
{
    // For 8192 timers, 16384 is below one million, so 1000000 ops run. For 1048576 timers, 2097152
    // ops run.
    return count * 2 > kCancelOps ? count * 2 : kCancelOps;
}

// --- qscrt, exported API -------------------------------------------------------------

uint32_t g_fired = 0;
// Set per count before any timer is armed, because the rearm callbacks read it on every fire.
uint32_t g_fireRange = 0;

// Fire callback for the API runs. It counts the fire and re-arms the same id at once, so the
// number of live timers never drops.
void apiRearm(int id, uint32_t)
{
    ++g_fired;
    // The cast is lossless because the API runs only with counts up to 65535.
    reset_timer(uint16_t(id), randomDelay(g_fireRange));
}

void noop(int, uint32_t)
{
}

double apiCancel(uint32_t count)
{
    init_timers(count);
    std::vector<int> ids(count);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = set_timer(randomDelay(kDelayRange), noop, i);
    Stopwatch watch;
    const uint32_t ops = cancelOps(count);
    for (uint32_t op = 0; op < ops; ++op) {
        // Round robin over the slots. With ops at least 2 × count, each live timer is replaced at
        // least twice.
        const uint32_t k = op % count;
        clear_timer(uint16_t(ids[k]));
        // The returned id is stored so that the next clear_timer on this slot targets the timer
        // just armed.
        ids[k] = set_timer(randomDelay(kDelayRange), noop, k);
    }
    const double t = watch.seconds();
    // Tears the set down so that the next count can call init_timers afresh.
    delete_timers();
    return nsPer(t, ops);
}

double apiFire(uint32_t count)
{
    init_timers(count);
    // The range is count / 16. For 8192 timers that is 512 ticks, a mean delay of about 256, so
    // 8192 / 256 ≈ 32 fires per tick.
    g_fireRange = count * 2 / kFiresPerTick;
    for (uint32_t i = 0; i < count; ++i)
        set_timer(randomDelay(g_fireRange), apiRearm, i);
    // Cleared after arming, so fires left over from an earlier run are not counted.
    g_fired = 0;
    Stopwatch watch;
    // Each pass is one tick. A tick can fire many timers, so g_fired can overshoot kFires, which
    // is why the value read after the loop is used.
    while (g_fired < kFires) {
        wheels_rotator();
        run_task_timer();
    }
    const double t = watch.seconds();
    const uint32_t fired = g_fired;
    delete_timers();
    return nsPer(t, fired);
}

// --- the poll loop: every pass also asks when the next timer is due ----------------------
// As the locator's completion thread does before it sleeps: once from the wheel itself,
// and once from a separate schedule that shadows every arm and re-arm (a heap with lazy
// removal, as the device layer kept before the wheel could tell).

struct ShadowEntry {
    uint32_t due;
    uint32_t serial;
    uint32_t id;
    // Compares by signed difference so that due times survive wrap-around. For example, 5 against
    // 0xFFFFFFF0 gives 21 > 0, so 5 is later. With std::greater this makes a min-heap on due.
    bool operator>(const ShadowEntry &o) const { return int32_t(due - o.due) > 0; }
};
std::priority_queue<ShadowEntry, std::vector<ShadowEntry>, std::greater<ShadowEntry>> g_shadow;
// Serial of each id's latest arm. A heap entry whose serial differs was superseded and is dropped
// lazily when it reaches the top.
std::vector<uint32_t> g_shadowSerial;
// Starts at 1, so no pushed entry matches the zeros that g_shadowSerial is filled with.
uint32_t g_nextSerial = 1;
// main's exit status depends on this sum.
uint64_t g_dueSum = 0;  // keeps the answers alive

void shadowArmed(int id, uint32_t delay)
{
    g_shadowSerial[size_t(id)] = g_nextSerial;
    // The due time is absolute and wraps in uint32_t arithmetic, which the signed comparison above
    // tolerates.
    g_shadow.push({absolute_time() + delay, g_nextSerial++, uint32_t(id)});
}

uint32_t shadowNext()
{
    while (!g_shadow.empty()) {
        const ShadowEntry &top = g_shadow.top();
        // The top counts only while it is its id's latest arm and still in the future. An entry
        // already due belongs to a timer that fired and re-armed with a newer entry, so it is
        // popped too. The answer is the ticks remaining, or 0 once the heap is empty.
        if (g_shadowSerial[top.id] == top.serial && int32_t(top.due - absolute_time()) > 0)
            return top.due - absolute_time();
        g_shadow.pop();
    }
    return 0;
}

void shadowRearm(int id, uint32_t)
{
    ++g_fired;
    // The same delay goes to the wheel and to the shadow, so both schedules agree on every due
    // time.
    const uint32_t delay = randomDelay(g_fireRange);
    reset_timer(uint16_t(id), delay);
    shadowArmed(id, delay);
}

double pollLoop(uint32_t count, bool shadow)
{
    init_timers(count);
    g_fireRange = count * 2 / kFiresPerTick;
    // Emptied for each run. g_shadowSerial is indexed by the ids that set_timer returns.
    g_shadow = {};
    g_shadowSerial.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t delay = randomDelay(g_fireRange);
        // The callback decides whether re-arms also feed the shadow heap.
        const int id = set_timer(delay, shadow ? shadowRearm : apiRearm, i);
        if (shadow)
            shadowArmed(id, delay);
    }
    g_fired = 0;
    Stopwatch watch;
    while (g_fired < kFires) {
        wheels_rotator();
        run_task_timer();
        uint32_t ticks = 0;
        if (shadow)
            ticks = shadowNext();
        else
            next_timer_due(&ticks);
        // Summed so that each answer has a use.
        g_dueSum += ticks;
    }
    const double t = watch.seconds();
    const uint32_t fired = g_fired;
    delete_timers();
    return nsPer(t, fired);
}

// The locator's own count (256 devices, 32 timers each) and the exported set's largest.
void printPollRows()
{
    static constexpr uint32_t kCounts[] = {kSmallCount, kApiMaxCount};
    for (uint32_t count : kCounts) {
        // The shadow runs first, then the wheel, each on a fresh timer set. A ratio below 1 means
        // the wheel's own answer costs less per fire.
        const double shadow = pollLoop(count, true);
        const double wheel = pollLoop(count, false);
        std::printf("| %u | %.1f | %.1f | %.2f |\n", count, wheel, shadow, wheel / shadow);
        std::fflush(stdout);
    }
}

// --- qscrt wheel engine with the same lock per call, past 65535 timers -----------------

using qscrt_detail::TimerWheel;
TimerWheel *g_wheel = nullptr;
// Recursive because runDue runs under this lock and its callback, engineRearm, takes the lock
// again on the same thread. A plain mutex would deadlock there.
std::recursive_mutex g_lock;

void engineRearm(int id, uint32_t)
{
    ++g_fired;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_wheel->rearm(uint32_t(id), randomDelay(g_fireRange));
}

double engineCancel(uint32_t count)
{
    g_wheel = TimerWheel::create(count);
    std::vector<int> ids(count);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = g_wheel->arm(randomDelay(kDelayRange), noop, i);
    Stopwatch watch;
    const uint32_t ops = cancelOps(count);
    for (uint32_t op = 0; op < ops; ++op) {
        const uint32_t k = op % count;
        {
            // Two separate acquisitions, one for cancel and one for arm, so the engine pays the
            // same lock per call as the exported API.
            std::lock_guard<std::recursive_mutex> lock(g_lock);
            g_wheel->cancel(uint32_t(ids[k]));
        }
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        ids[k] = g_wheel->arm(randomDelay(kDelayRange), noop, k);
    }
    const double t = watch.seconds();
    TimerWheel::destroy(g_wheel);
    return nsPer(t, ops);
}

double engineFire(uint32_t count)
{
    g_wheel = TimerWheel::create(count);
    g_fireRange = count * 2 / kFiresPerTick;
    for (uint32_t i = 0; i < count; ++i)
        g_wheel->arm(randomDelay(g_fireRange), engineRearm, i);
    g_fired = 0;
    Stopwatch watch;
    while (g_fired < kFires) {
        {
            // Tick and runDue each take the lock, as two API calls would.
            std::lock_guard<std::recursive_mutex> lock(g_lock);
            g_wheel->tick();
        }
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        g_wheel->runDue();
    }
    const double t = watch.seconds();
    const uint32_t fired = g_fired;
    TimerWheel::destroy(g_wheel);
    return nsPer(t, fired);
}

// --- libuv -------------------------------------------------------------------------------

void uvNoop(uv_timer_t *)
{
}

double uvCancel(uint32_t count)
{
    uv_loop_t loop;
    uv_loop_init(&loop);
    // Sized once before any handle is registered. The loop keeps pointers to these timers, so the
    // vector must neither reallocate nor go away before uv_loop_close.
    std::vector<uv_timer_t> timers(count);
    for (uint32_t i = 0; i < count; ++i) {
        uv_timer_init(&loop, &timers[i]);
        // A repeat of 0 makes each timer one-shot.
        uv_timer_start(&timers[i], uvNoop, randomDelay(kDelayRange), 0);
    }
    Stopwatch watch;
    const uint32_t ops = cancelOps(count);
    for (uint32_t op = 0; op < ops; ++op) {
        uv_timer_t &t = timers[op % count];
        // Stop then start mirrors clear_timer followed by set_timer.
        uv_timer_stop(&t);
        uv_timer_start(&t, uvNoop, randomDelay(kDelayRange), 0);
    }
    const double t = watch.seconds();
    for (auto &timer : timers)
        uv_close(reinterpret_cast<uv_handle_t *>(&timer), nullptr);
    // A close completes only on a later loop pass, which this uv_run gives. uv_loop_close fails
    // while handles are still open.
    uv_run(&loop, UV_RUN_NOWAIT);
    uv_loop_close(&loop);
    return nsPer(t, ops);
}

// libuv keeps real time, so only its loop passes are timed: after a short sleep the
// timers that fell due fire, each arming itself again with a random delay.
constexpr uint32_t kUvPauseMs = 2;
constexpr double kUvBudgetSeconds = 1.0;
uint32_t g_uvRangeMs = 1;

void uvRearm(uv_timer_t *t)
{
    ++g_fired;
    uv_timer_start(t, uvRearm, randomDelay(g_uvRangeMs), 0);
}

double uvFire(uint32_t count)
{
    uv_loop_t loop;
    uv_loop_init(&loop);
    // About 1000 timers fall due per millisecond, whatever the count.
    g_uvRangeMs = count / 500;
    std::vector<uv_timer_t> timers(count);
    for (uint32_t i = 0; i < count; ++i) {
        uv_timer_init(&loop, &timers[i]);
        uv_timer_start(&timers[i], uvRearm, randomDelay(g_uvRangeMs), 0);
    }
    g_fired = 0;
    double seconds = 0;
    // The budget caps measured time at 1 s, so a large count may stop before kFires. The per-fire
    // figure divides by the fires actually seen.
    while (g_fired < kFires && seconds < kUvBudgetSeconds) {
        // The sleep is outside the stopwatch, so waiting for timers to fall due is not counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(kUvPauseMs));
        Stopwatch watch;
        // NOWAIT runs the timers due now once and returns without blocking.
        uv_run(&loop, UV_RUN_NOWAIT);
        seconds += watch.seconds();
    }
    const uint32_t fired = g_fired;
    for (auto &timer : timers)
        uv_close(reinterpret_cast<uv_handle_t *>(&timer), nullptr);
    uv_run(&loop, UV_RUN_NOWAIT);
    uv_loop_close(&loop);
    return nsPer(seconds, fired);
}

// --- std::priority_queue with lazy cancellation ---------------------------------------

struct Entry {
    // Virtual time in 64 bits, so a plain comparison needs no wrap handling.
    uint64_t due;
    uint32_t id;
    // An entry is live only while this matches generation[id], so bumping the counter cancels in
    // O(1).
    uint32_t generation;
    bool operator>(const Entry &o) const { return due > o.due; }
};
using MinHeap = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

// Drops cancelled entries once they outnumber the live ones.
void compact(MinHeap &heap, const std::vector<uint32_t> &generation)
{
    std::vector<Entry> live;
    live.reserve(generation.size());
    while (!heap.empty()) {
        // Keeps only the entries whose generation is still current.
        if (heap.top().generation == generation[heap.top().id])
            live.push_back(heap.top());
        heap.pop();
    }
    // Rebuilt from the survivors in one heapify instead of pushing them back one by one.
    heap = MinHeap(std::greater<Entry>(), std::move(live));
}

double heapCancel(uint32_t count)
{
    MinHeap heap;
    std::vector<uint32_t> generation(count, 0);
    for (uint32_t i = 0; i < count; ++i)
        heap.push({randomDelay(kDelayRange), i, 0});
    Stopwatch watch;
    const uint32_t ops = cancelOps(count);
    for (uint32_t op = 0; op < ops; ++op) {
        const uint32_t k = op % count;
        // Cancels the old entry lazily. It stays in the heap until compaction.
        ++generation[k];
        heap.push({randomDelay(kDelayRange), k, generation[k]});
        // Over twice the count means stale entries outnumber live ones. After compaction exactly
        // count remain, one per id. For 8192 timers this happens at 16385 entries, every 8193 ops.
        if (heap.size() > 2 * size_t(count))
            compact(heap, generation);
    }
    return nsPer(watch.seconds(), ops);
}

double heapFire(uint32_t count)
{
    MinHeap heap;
    const uint32_t range = count * 2 / kFiresPerTick;
    for (uint32_t i = 0; i < count; ++i)
        heap.push({randomDelay(range), i, 0});
    uint64_t now = 0;
    uint32_t fired = 0;
    Stopwatch watch;
    while (fired < kFires) {
        ++now;
        // Fires everything due at or before this tick and re-arms each id relative to now, so the
        // live count stays at count.
        while (!heap.empty() && heap.top().due <= now) {
            const uint32_t id = heap.top().id;
            heap.pop();
            ++fired;
            // Generation 0 throughout, since this workload cancels nothing.
            heap.push({now + randomDelay(range), id, 0});
        }
    }
    return nsPer(watch.seconds(), fired);
}

using Measure = double (*)(uint32_t count);

// One table row per count; the exported API only exists up to 65535 timers.
void printRows(const char *workload, Measure api, Measure engine, Measure uv, Measure heap)
{
    static constexpr uint32_t kCounts[] = {kSmallCount, kApiMaxCount, kLargeCount};
    for (uint32_t count : kCounts) {
        // Shown when the count exceeds the API's limit. api is then never called.
        char apiText[32] = "n/a (16-bit ids)";
        if (count <= kApiMaxCount)
            std::snprintf(apiText, sizeof apiText, "%.1f", api(count));
        std::printf("| %s | %u | %s | %.1f | %.1f | %.1f |\n", workload, count, apiText, engine(count),
                    uv(count), heap(count));
        std::fflush(stdout);
    }
}

}  // namespace

int main()
{
    // A fixed seed makes every run draw the same delay table, so rows compare across runs.
    std::mt19937 random(2026);
    // The table is filled once up front, so drawing a delay costs a load and a modulo, not a
    // generator call.
    g_random.resize(1u << kRandomTableBits);
    for (uint32_t &r : g_random)
        r = random();

    std::printf(
        "Timer churn at a constant number of live timers, ns of CPU time per operation (lower is better).\n");
    std::printf("Goal: constant cost as the count grows, and faster than both at 1 M timers.\n\n");
    std::printf(
        "| workload | live timers | qscrt API | qscrt wheel engine | libuv %s | std::priority_queue |\n",
        uv_version_string());
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    printRows("arm+cancel", apiCancel, engineCancel, uvCancel, heapCancel);
    printRows("arm+fire", apiFire, engineFire, uvFire, heapFire);
    std::printf("\nThe poll loop: arm+fire through the exported API, and after every tick the time until "
                "the next timer is due, ns of CPU time per fire (lower is better). Goal: the wheel's own "
                "answer no slower than a shadow schedule's (ratio <= 1).\n\n");
    std::printf("| live timers | next_timer_due() | shadow schedule | ratio |\n");
    std::printf("|---:|---:|---:|---:|\n");
    printPollRows();
    std::printf("\nqscrt API: the exported functions (one recursive lock per call, at most 65535 timers). "
                "qscrt wheel engine: the same wheel with the same lock per call, driven directly "
                "to reach 1 M timers. arm+fire: ticks of virtual time with %u fires per tick on average "
                "for qscrt and the heap; libuv keeps real time, so only its loop passes are timed "
                "(sleeps between them excluded).\n",
                kFiresPerTick);
    // A nonzero g_dueSum is required for exit status 0.
    return g_dueSum == 0 ? 1 : 0;
}
