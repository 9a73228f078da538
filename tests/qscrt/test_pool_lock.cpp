#include "qscrt/pool_lock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kIncrements = 200000;
constexpr auto kHold = std::chrono::milliseconds(300);
// A spinning or yielding waiter would use most of the hold; a parked one a few ms at most.
constexpr double kMaxWaiterCpuMs = 60;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

TEST(PoolLock, StaysExclusiveWhileASecondThreadRevokesTheFirstOnesBias)
{
    qscrt_detail::pool_lock lock;
    long counter = 0;  // plain: only the lock protects it
    auto work = [&] {
        for (int i = 0; i < kIncrements; ++i) {
            lock.lock();
            counter = counter + 1;
            lock.unlock();
        }
    };
    // The main thread owns the lock (biased) before the other one starts.
    lock.lock();
    ++counter;
    lock.unlock();
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(counter, 2L * kIncrements + 1);
}

TEST(PoolLock, AWaiterSleepsInsteadOfSpinning)
{
    qscrt_detail::pool_lock lock;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        std::this_thread::sleep_for(kHold);
        lock.unlock();
    });
    while (!held)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = threadCpuMs();
    lock.lock();
    const double cpuMs = threadCpuMs() - cpuBefore;
    const auto waited = std::chrono::steady_clock::now() - start;
    lock.unlock();
    holder.join();
    EXPECT_GE(waited, kHold / 2) << "it really waited";
    EXPECT_LT(cpuMs, kMaxWaiterCpuMs) << "CPU used while waiting";
}

}  // namespace
