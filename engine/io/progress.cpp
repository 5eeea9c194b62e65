/*
 * Thins out progress reports: counts gather in one relaxed atomic, and tick() turns them into
 * callbacks at intervals. lastTick_ and lastReported_ are plain fields, so tick() and finish()
 * must stay on one thread.
 */
#include "engine/io/progress.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace dulo {

namespace {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Progress::Callback labelled(const char* label, ProgressFn fn) {
  // Wrapping an empty fn would give a callable that passes the callback check and then throws when
  // called.
  if (!fn) return {};
  return [label, fn = std::move(fn)](std::uint64_t done, std::uint64_t total) {
    fn(label, done, total);
  };
}

}  // namespace

Progress::Progress(std::uint64_t total, Callback callback, std::int64_t intervalMs)
    : total(total), callback(std::move(callback)), intervalMs(intervalMs) {}

Progress::Progress(std::uint64_t total, const char* label, ProgressFn fn, std::int64_t intervalMs)
    : Progress(total, labelled(label, std::move(fn)), intervalMs) {}

void Progress::tick(bool force) {
  const std::int64_t now = steadyNanoseconds();
  if (!force && lastTick_ != 0 && now - lastTick_ < intervalMs * 1'000'000) return;
  const std::uint64_t count = std::min(done.load(std::memory_order_relaxed), total);
  // Leaves lastTick_ alone, so after a stall the first new count need not wait out another
  // interval.
  if (count == lastReported_) return;
  lastTick_ = now;
  lastReported_ = count;
  if (callback) callback(count, total);
}

void Progress::finish() {
  if (lastReported_ == total) return;
  lastReported_ = total;
  if (callback) callback(total, total);
}

}  // namespace dulo
