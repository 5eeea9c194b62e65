#include "engine/io/ordered_runner.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace dulo::detail {

RunnerCore::RunnerCore(std::uint64_t threads, std::uint64_t window, std::int64_t tickMs)
    : threads_(std::max<std::uint64_t>(threads, 1)),
      window_(std::max<std::uint64_t>(window, 1)),
      tickMs_(tickMs) {}

void RunnerCore::runThreads(std::uint64_t n, const std::function<void(std::uint64_t)>& worker,
                            const std::function<void()>& consume) {
  const std::uint64_t count = std::min(threads_, n);
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) workers.emplace_back(worker, i);
    consume();
  } catch (...) {
    // A thread that would not start, or the consumer's own failure: either
    // way the workers already running must stop before we leave.
    fail(std::current_exception());
  }
  for (std::thread& t : workers) t.join();
  if (failure_) std::rethrow_exception(failure_);
}

void RunnerCore::fail(std::exception_ptr failure) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
    stopped_ = true;
  }
  workerCv_.notify_all();
  consumerCv_.notify_all();
}

bool RunnerCore::takeId(std::unique_lock<std::mutex>& lock, std::uint64_t n, std::uint64_t& id) {
  // nextId_ never falls behind consumed_, so the difference is the number of
  // units handed out and not yet consumed.
  workerCv_.wait(lock, [&] { return stopped_ || nextId_ >= n || nextId_ - consumed_ < window_; });
  if (stopped_ || nextId_ >= n) return false;
  id = nextId_++;
  return true;
}

}  // namespace dulo::detail
