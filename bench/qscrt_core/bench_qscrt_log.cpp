// Logger throughput to a file, flushed after every message: qscrt against spdlog's
// synchronous file logger with flush on every message.

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench/qscrt_core/stopwatch.h"
#include "qscrt/qscrt.h"

namespace {

// With 1 or 2 threads this divides evenly: 100000 messages each at 2 threads.
constexpr int kMessages = 200000;  // per run, split over the threads
constexpr int kRounds = 5;         // best of

struct Rate {
    double perSecond;  // wall clock
    double cpuMicros;  // process CPU time per message
};

template <typename F>
Rate measure(int threads, F logOne)
{
    double best = 1e9;
    double bestCpu = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Process CPU counts every worker thread, as well as the time to start and join them.
        Stopwatch cpu(Stopwatch::processCpu);
        Stopwatch watch(Stopwatch::wall);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < kMessages / threads; ++i)
                    logOne(t, i);
            });
        for (auto &w : workers)
            w.join();
        const double s = watch.seconds();
        if (s < best)
            best = s;
        // Best wall time and best CPU time are kept separately and may come from different rounds.
        const double c = cpu.seconds();
        if (c < bestCpu)
            bestCpu = c;
    }
    // For example, a best of 0.5 s for 200000 messages gives 400000 msg/s.
    return Rate{kMessages / best, bestCpu * 1e6 / kMessages};
}

}  // namespace

int main()
{
    const char *ours = "/tmp/bench_qscrt_log.txt";
    const char *theirs = "/tmp/bench_spdlog.txt";

    // Console output off and file output on, so only file writing is measured.
    qv_set_log_out(QV_LOG_OUT_STDOUT, 0);
    qv_set_log_out(QV_LOG_OUT_FILE, 1);
    qv_set_log_file_name(ours);

    // true truncates the file at open.
    auto logger = spdlog::basic_logger_mt("bench", theirs, true);
    // Flushing at trace level and above flushes after every message.
    logger->flush_on(spdlog::level::trace);

    std::printf(
        "Logger messages per second to a file, flushed after every message (higher is better), "
        "best of %d runs of %d messages.\n"
        "The machine is shared: wall-clock rates vary from run to run, CPU time per message less so.\n",
        kRounds, kMessages);
    std::printf("Goal: at least spdlog's speed.\n\n");
    std::printf("| threads | qscrt msg/s | spdlog %d.%d sync file logger msg/s | qscrt / spdlog | qscrt CPU "
                "us/msg | spdlog CPU us/msg |\n"
                "|---:|---:|---:|---:|---:|---:|\n",
                SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR);
    for (int threads : {1, 2}) {
        const Rate a = measure(threads, [](int t, int i) {
            qv_printf("\n[BENCH]: message %d from thread %d, device 10.0.0.%d answered", i, t, i & 0xFF);
        });
        const Rate b = measure(threads, [&](int t, int i) {
            logger->info("[BENCH]: message {} from thread {}, device 10.0.0.{} answered", i, t, i & 0xFF);
        });
        std::printf("| %d | %.0f | %.0f | %.2fx | %.2f | %.2f |\n", threads, a.perSecond, b.perSecond,
                    a.perSecond / b.perSecond, a.cpuMicros, b.cpuMicros);
        std::fflush(stdout);
    }
    // Restores the console logging that was turned off above.
    qv_set_log_out(QV_LOG_OUT_FILE, 0);
    qv_set_log_out(QV_LOG_OUT_STDOUT, 1);
    spdlog::drop_all();
    std::remove(ours);
    std::remove(theirs);
    return 0;
}
