// Buffers handed back and forth between worker threads and the consumer of an
// ordered run: a result's buffer goes back to the pool once it is written out,
// and the next segment's worker takes it again. A run then buys one buffer per
// result in flight instead of one per segment, and the memory is faulted in
// once. Any thread may take and give.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "engine/io/buffer.h"

namespace dulo {

class BufferPool {
 public:
  // A buffer given back earlier, or an empty one when there is none.
  Buffer take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return Buffer();
    Buffer buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void give(Buffer buffer) {
    if (buffer.data() == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffer));
  }

  // Frees every buffer held, on the calling thread.
  void clear() noexcept {
    std::vector<Buffer> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(free_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

}  // namespace dulo
