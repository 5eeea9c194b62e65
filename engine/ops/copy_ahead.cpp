#include "engine/ops/copy_ahead.h"

#include <chrono>
#include <utility>

#include "engine/io/cancel.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/ops/aligned_copy.h"

namespace dulo {
namespace {

// The size a copy of `source` reports as its total; a source that cannot be
// measured fails the copy itself, which says why.
std::uint64_t sizeOf(const std::string& source) noexcept {
  try {
    return fs::fileSize(source);
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace

CopyAhead::CopyAhead(std::string source, File& target, std::uint64_t targetSize)
    : source_(std::move(source)), target_(target), targetSize_(targetSize), total_(sizeOf(source_)),
      thread_([this] { run(); }) {}

CopyAhead::~CopyAhead() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void CopyAhead::run() noexcept {
  std::exception_ptr failure;
  try {
    // Told after every piece, so that a stop takes effect within one.
    buildPlainCopy(source_, target_, targetSize_, [this](std::uint64_t copied) {
      copied_.store(copied, std::memory_order_relaxed);
      return !stop_.load(std::memory_order_relaxed) &&
             !Cancel::flag().load(std::memory_order_relaxed);
    });
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = failure;
  done_ = true;
  ended_.notify_all();
}

void CopyAhead::finish(const char* label, const ProgressFn& progress) {
  const auto interval = std::chrono::milliseconds(Progress::kIntervalMs);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (progress) {
        lock.unlock();
        progress(label, copied_.load(std::memory_order_relaxed), total_);
        lock.lock();
      }
      ended_.wait_for(lock, interval, [this] { return done_; });
    }
  }
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  if (progress) progress(label, total_, total_);
}

}  // namespace dulo
