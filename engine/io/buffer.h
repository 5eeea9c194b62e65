// A heap work buffer aligned to 4096 bytes (a page, and the alignment the
// vector kernels and direct transfers like best). It belongs to one thread at
// a time; it keeps its memory while later requests fit, so a worker that
// handles many segments of one size allocates once.
#pragma once

#include <cstdint>

namespace dulo {

class Buffer {
 public:
  static constexpr std::uint64_t kAlignment = 4096;
  static constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;

  Buffer() = default;
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes the buffer hold at least `n` bytes; 0 releases it. A request that
  // fits keeps the memory and its contents; a larger one gets new memory and
  // does not keep the contents. New memory of kHugePageBytes or more asks the
  // system for huge pages where it has them: the codec reads a segment one
  // cache line of every block at a time, a block apart, and on small pages
  // each of those reads wants a page the processor's address cache does not
  // hold. Out of memory: OutOfMemory "out of memory allocating <size>
  // (reduce --threads or --segment)", and the buffer then holds nothing.
  void allocate(std::uint64_t n);
  void release() noexcept;
  // Gives the memory pages that lie wholly inside bytes [from, to) back to
  // the system, so that a later release() has little left to free; their
  // contents are lost. Several threads may discard distinct stretches at
  // once. Does nothing where the system has no such call.
  void discard(std::uint64_t from, std::uint64_t to) noexcept;

  std::uint8_t* data() const noexcept { return data_; }
  // The byte count asked for when the memory was obtained (the memory itself
  // is that count rounded up to a multiple of 4096).
  std::uint64_t capacity() const noexcept { return capacity_; }

 private:
  // The huge-page request for new memory, before its first write; nothing
  // where the system has no such call. Speed only.
  void adviseHugePages() noexcept;

  std::uint8_t* data_ = nullptr;
  std::uint64_t capacity_ = 0;
};

}  // namespace dulo
