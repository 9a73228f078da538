#pragma once

#include <time.h>

// Seconds since construction on one clock. The benchmark machine is shared, so
// single-threaded figures use the thread's CPU time: time spent waiting for a core
// is not the code's cost. Multi-threaded figures need the wall clock.
class Stopwatch {
public:
    enum Clock {
        threadCpu = CLOCK_THREAD_CPUTIME_ID,
        processCpu = CLOCK_PROCESS_CPUTIME_ID,
        wall = CLOCK_MONOTONIC
    };

    explicit Stopwatch(Clock clock = threadCpu) : clock_(clock), start_(now()) {}
    double seconds() const { return now() - start_; }

private:
    double now() const
    {
        timespec t{};
        clock_gettime(clockid_t(clock_), &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    Clock clock_;
    double start_;
};
