// The plain aligned copy made on a thread of its own while the caller does
// other work: a repair copies a file in which nothing moved while it still
// verifies it, since the copy is the same whatever the verify finds, and the
// verify and the copy each take about as long as a plain read of the file.
// If the verify then finds nothing to repair, the copy is stopped and its
// owner removes it.
//
// Threads: one thread of its own writes the target; everything else, the
// reports included, runs on the thread that made the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "engine/io/file.h"
#include "engine/io/progress.h"

namespace dulo {

class CopyAhead {
 public:
  // Starts the plain copy of `source` into `target` (buildPlainCopy), an
  // empty work file the caller made and keeps open: it must neither touch
  // it nor close it until finish() has returned or this object is gone.
  // Nothing is reported and nothing thrown; a failure waits for finish().
  CopyAhead(std::string source, File& target, std::uint64_t targetSize);
  // Stops the copy where it is (the target then holds a part of it) and
  // waits for its thread.
  ~CopyAhead();
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // Waits for the copy to end, reporting the bytes copied under `label` as
  // a copy made on this thread does (at once, then at most every 200 ms,
  // and the whole size at the end); `progress` may be empty. Rethrows the
  // copy's failure, and Cancelled once the cancel flag is set.
  void finish(const char* label, const ProgressFn& progress);

 private:
  void run() noexcept;

  const std::string source_;
  File& target_;
  const std::uint64_t targetSize_;
  const std::uint64_t total_;  // the source's size as the copy starts
  std::atomic<std::uint64_t> copied_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace dulo
