/*
 * Hands out indices from one atomic counter to the calling thread and its sleeping helpers.
 * runAll() publishes a task under the mutex, raises generation_ to wake the helpers, works
 * alongside them and waits until busy_ is back at 0. Work set aside joins the next run() as extra
 * indices, or runs alone in finishAside().
 */
#include "engine/io/range_crew.h"

#include <cstdint>

namespace dulo {

RangeCrew::RangeCrew(std::uint32_t threads) {
  const std::uint32_t helpers = threads > 1 ? threads - 1 : 0;
  helpers_.reserve(helpers);
  try {
    for (std::uint32_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    // The destructor does not run when the constructor throws, and destroying a joinable thread
    // would terminate the program.
    for (std::thread& helper : helpers_) helper.join();
    throw;
  }
}

RangeCrew::~RangeCrew() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void RangeCrew::run(std::uint32_t n, const Task& task) {
  // A sum beyond UINT32_MAX leaves the set-aside work in place for a later run() or finishAside().
  if (asideCount_ == 0 || asideCount_ > UINT32_MAX - n) {
    runAll(n, task);
    return;
  }
  const std::uint32_t extra = asideCount_;
  const Task later = std::move(asideTask_);
  dropAside();
  // With n = 3 and 2 set aside, indices 0 to 2 go to task, while 3 and 4 become later(0) and
  // later(1).
  runAll(n + extra, [&](std::uint32_t i) {
    if (i < n) {
      task(i);
    } else {
      later(i - n);
    }
  });
}

void RangeCrew::aside(std::uint32_t n, Task task) {
  asideCount_ = n;
  asideTask_ = std::move(task);
}

void RangeCrew::finishAside() {
  if (asideCount_ == 0) return;
  const std::uint32_t n = asideCount_;
  const Task later = std::move(asideTask_);
  dropAside();
  runAll(n, later);
}

void RangeCrew::dropAside() noexcept {
  asideCount_ = 0;
  asideTask_ = nullptr;
}

void RangeCrew::runAll(std::uint32_t n, const Task& task) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = n;
    next_.store(0);
    failure_ = nullptr;
    // A run of one task needs no helper.
    busy_ = n > 1 ? static_cast<std::uint32_t>(helpers_.size()) : 0;
    if (n > 1) ++generation_;
  }
  if (n > 1) wake_.notify_all();
  work();
  std::unique_lock<std::mutex> lock(mutex_);
  // Running out of indices is not enough: a helper may still be inside its last call, using the
  // caller's task.
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void RangeCrew::work() noexcept {
  for (;;) {
    const std::uint32_t i = next_.fetch_add(1);
    if (i >= count_) return;
    try {
      (*task_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_.store(count_);
      return;
    }
  }
}

void RangeCrew::help() noexcept {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace dulo
