// The engine's one thread pool. An operation cuts its work into units 0 to
// n - 1; worker threads produce one result per unit in any order, and the
// calling thread (the thread that runs the command) consumes the results
// strictly in unit order. Everything that must happen in order or on one
// thread (appending to a file, patches, reports, progress callbacks) belongs in
// the consumer; everything expensive (reading, checksums, coding) in the
// producer.
//
// Workers may run at most `window` units ahead of the consumer, which bounds
// the results in memory. The consumer wakes every tick slice to report
// progress while it waits. The first failure on any thread (Cancelled
// included) stops the run, and run() rethrows it once every worker has ended.
//
// One OrderedRunner serves one run() on one calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace dulo {

namespace detail {

// The part of the runner that does not depend on the result type: thread
// start and join, the window, and failure bookkeeping.
class RunnerCore {
 public:
  RunnerCore(std::uint64_t threads, std::uint64_t window, std::int64_t tickMs);
  RunnerCore(const RunnerCore&) = delete;
  RunnerCore& operator=(const RunnerCore&) = delete;

 protected:
  // Starts min(threads, n) threads running `worker(index)`, runs `consume` on
  // the calling thread, joins every worker and rethrows the first failure. A
  // thread that cannot be started fails the run like any other failure.
  void runThreads(std::uint64_t n, const std::function<void(std::uint64_t)>& worker,
                  const std::function<void()>& consume);

  // Records `failure` unless one came first, and stops everybody.
  void fail(std::exception_ptr failure) noexcept;

  // With the mutex held: waits for room in the window, then takes the next id.
  // False when the run is stopped or every id has been handed out.
  bool takeId(std::unique_lock<std::mutex>& lock, std::uint64_t n, std::uint64_t& id);

  const std::uint64_t threads_;
  const std::uint64_t window_;
  const std::int64_t tickMs_;

  std::mutex mutex_;
  std::condition_variable workerCv_;
  std::condition_variable consumerCv_;
  std::uint64_t nextId_ = 0;
  std::uint64_t consumed_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace detail

template <class T>
class OrderedRunner : private detail::RunnerCore {
 public:
  // (unit id, worker index) -> result; runs on a worker thread. The worker
  // index (0 to workers - 1) selects per-worker state such as file handles.
  using Produce = std::function<T(std::uint64_t id, std::uint64_t worker)>;
  // Called on the calling thread once per id in increasing order; may move the
  // result's contents away.
  using Consume = std::function<void(std::uint64_t id, T& result)>;
  // Called on the calling thread after each tick slice in which the awaited
  // result did not arrive; may be empty.
  using Tick = std::function<void()>;
  // (worker index) -> nothing; runs on that worker's own thread once it takes
  // no more units, however the run ends, so that per-worker memory is given
  // back by the workers at once rather than one after another by the caller.
  // May be empty; must not throw.
  using Finish = std::function<void(std::uint64_t worker)>;

  // A thread count or window of 0 counts as 1.
  OrderedRunner(std::uint64_t threads, std::uint64_t window, std::int64_t tickMs)
      : RunnerCore(threads, window, tickMs) {}

  // Runs units 0 to n - 1 and returns when all are consumed; throws the first
  // failure of any producer or of the consumer otherwise, after every worker
  // has ended. n = 0 starts nothing and calls nothing.
  void run(std::uint64_t n, const Produce& produce, const Consume& consume, const Tick& tick,
           const Finish& finish = {}) {
    if (n == 0) return;
    runThreads(
        n,
        [&](std::uint64_t index) {
          worker(index, n, produce);
          if (finish) finish(index);
        },
        [&] { consumeLoop(n, consume, tick); });
  }

 private:
  void worker(std::uint64_t index, std::uint64_t n, const Produce& produce) noexcept {
    try {
      for (;;) {
        std::uint64_t id = 0;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!takeId(lock, n, id)) return;
        }
        T result = produce(id, index);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // A stopped run drops what was still being produced.
          if (stopped_) return;
          results_.emplace(id, std::move(result));
        }
        consumerCv_.notify_one();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void consumeLoop(std::uint64_t n, const Consume& consume, const Tick& tick) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopped_) {
        if (failure_) std::rethrow_exception(failure_);
        return;
      }
      if (consumed_ >= n) return;
      auto found = results_.find(consumed_);
      if (found != results_.end()) {
        const std::uint64_t id = consumed_;
        {
          T result = std::move(found->second);
          results_.erase(found);
          ++consumed_;
          lock.unlock();
          workerCv_.notify_all();
          consume(id, result);
        }  // the result is freed before the lock is taken again
        lock.lock();
        continue;
      }
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(tickMs_);
      const bool woken = consumerCv_.wait_until(
          lock, deadline, [&] { return stopped_ || results_.count(consumed_) != 0; });
      if (!woken) {
        lock.unlock();
        if (tick) tick();
        lock.lock();
      }
    }
  }

  // Filed results not yet consumed; never holds an id below consumed_.
  std::map<std::uint64_t, T> results_;
};

}  // namespace dulo
