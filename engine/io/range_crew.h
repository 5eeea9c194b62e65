// A worker's own helper threads, for the work of one segment that splits into
// independent tasks: the codec's byte ranges, the reads of the segment's
// pieces, the checksums of its blocks. The worker and its helpers run the
// tasks together and the worker returns when all are done, so a file of one
// segment still keeps every thread busy. Threads are planned as segments in
// flight times the size of each worker's crew.
//
// One crew belongs to one worker thread: run() is called by that thread only,
// and the crew is destroyed there too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dulo {

class RangeCrew {
 public:
  using Task = std::function<void(std::uint32_t index)>;

  // A crew of `threads` (at least 1), the calling thread included; the
  // others start now. Failure to start one: std::system_error.
  explicit RangeCrew(std::uint32_t threads);
  ~RangeCrew();
  RangeCrew(const RangeCrew&) = delete;
  RangeCrew& operator=(const RangeCrew&) = delete;

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(helpers_.size()) + 1; }

  // Runs task(i) once for every i < n on the crew's threads and returns when
  // every call has returned. The first failure stops the handing out of
  // further indices and is rethrown here.
  void run(std::uint32_t n, const Task& task);

  // Work for the crew's idle moments: the next run() hands out task(i) for
  // every i < n after its own indices and returns once these are done too,
  // so threads done with the run's own tasks take them instead of waiting
  // for its slowest one. They are skipped when one of the run's own tasks
  // fails, and must not throw themselves. finishAside() runs them on the
  // crew when no run took them; dropAside() forgets them unrun. Either must
  // come before anything the task refers to goes.
  void aside(std::uint32_t n, Task task);
  void finishAside();
  void dropAside() noexcept;

 private:
  void runAll(std::uint32_t n, const Task& task);
  void help() noexcept;
  // Takes indices until none is left; records a failure.
  void work() noexcept;

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const Task* task_ = nullptr;
  std::uint32_t count_ = 0;
  std::atomic<std::uint32_t> next_{0};
  std::uint32_t busy_ = 0;        // helpers still in the current run
  std::uint64_t generation_ = 0;  // one per run
  bool quit_ = false;
  std::exception_ptr failure_;
  // Set aside for the next run; only the owning thread touches these.
  std::uint32_t asideCount_ = 0;
  Task asideTask_;
};

}  // namespace dulo
