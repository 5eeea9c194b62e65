// Progress reporting of long engine operations.
//
// ProgressFn is what an operation is handed; Progress is the rate limiter the
// operation keeps in front of it. Worker threads only add to Progress::done;
// tick() and finish() run on the thread that owns the operation (the thread
// that runs the command), which is therefore the only thread that ever calls a
// ProgressFn.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace dulo {

// (phase label, done, total). The label is a text that lives as long as the
// program ("Hashing", "Verifying"); the counts are bytes, or steps for the
// alignment search. May be empty: then nothing is reported.
using ProgressFn = std::function<void(const char* label, std::uint64_t done, std::uint64_t total)>;

class Progress {
 public:
  using Callback = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // Every operation of the system reports at most once per 200 ms.
  static constexpr std::int64_t kIntervalMs = 200;

  Progress(std::uint64_t total, Callback callback, std::int64_t intervalMs = kIntervalMs);
  // The usual form: reports go to `fn` under the phase `label`; an empty `fn`
  // reports nothing.
  Progress(std::uint64_t total, const char* label, ProgressFn fn,
           std::int64_t intervalMs = kIntervalMs);

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Any thread: counts work done.
  void add(std::uint64_t count) noexcept { done.fetch_add(count, std::memory_order_relaxed); }

  // Reports the current count (capped at the total) when at least the interval
  // has passed since the last report, or always with `force`; never reports the
  // same count twice in a row. The first tick reports at once.
  void tick(bool force = false);

  // Reports (total, total) unless that was the last report.
  void finish();

  const std::uint64_t total;
  const Callback callback;
  const std::int64_t intervalMs;
  std::atomic<std::uint64_t> done{0};

 private:
  std::int64_t lastTick_ = 0;                // steady clock, ns; 0 until the first report
  std::uint64_t lastReported_ = ~std::uint64_t{0};  // all ones until the first report
};

}  // namespace dulo
