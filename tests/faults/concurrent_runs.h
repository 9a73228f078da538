#pragma once
// Independent runs of a sweep, a few at a time: they spend their time waiting on child
// programs, not computing, so running them side by side shortens the sweep while the test
// still takes and checks every result in the order the runs were listed.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace faulttest {

template <typename Result>
class ConcurrentRuns {
public:
    // run(index, worker) for every index below `count`, on `workers` threads; `worker` tells
    // which thread runs it, for state a thread keeps to itself (a simulator of its own).
    ConcurrentRuns(size_t count, size_t workers, std::function<Result(size_t, size_t)> run)
        : run_(std::move(run)), results_(count)
    {
        for (std::promise<Result> &result : results_)
            futures_.push_back(result.get_future());
        for (size_t worker = 0; worker < workers && worker < count; ++worker)
            threads_.emplace_back([this, worker] { work(worker); });
    }
    // Hands out no further run and waits for those under way (a test that stops early).
    ~ConcurrentRuns()
    {
        stopping_ = true;
        for (std::thread &thread : threads_)
            thread.join();
    }
    ConcurrentRuns(const ConcurrentRuns &) = delete;
    ConcurrentRuns &operator=(const ConcurrentRuns &) = delete;

    size_t size() const { return futures_.size(); }
    // The result of run `index` once it has ended; what it threw is thrown here.
    Result take(size_t index) { return futures_.at(index).get(); }

private:
    void work(size_t worker)
    {
        for (size_t index = next_++; index < results_.size() && !stopping_; index = next_++) {
            try {
                results_[index].set_value(run_(index, worker));
            } catch (...) {
                results_[index].set_exception(std::current_exception());
            }
        }
    }

    std::function<Result(size_t, size_t)> run_;
    std::vector<std::promise<Result>> results_;
    std::vector<std::future<Result>> futures_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace faulttest
