/*
 * Manages one page-aligned block with a single owner. Moves hand over the pointer and leave the
 * source empty, so the block is freed once. Growing frees the old block before asking for the new
 * one, which keeps both from existing together and leaves the buffer empty if the request fails.
 */
#include "engine/io/buffer.h"

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

// The standard aligned allocation serves every platform, so this file needs no
// platform body.
constexpr std::align_val_t kAlign{static_cast<std::size_t>(Buffer::kAlignment)};

}  // namespace

Buffer::~Buffer() { release(); }

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // Without this test a self-move would free the block and then keep a null pointer.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Buffer::allocate(std::uint64_t n) {
  if (n == 0) {
    release();
    return;
  }
  if (data_ != nullptr && capacity_ >= n) return;
  release();
  // The largest request that can be rounded up without wrapping; anything above it is treated as
  // out of memory.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::size_t>::max() - (kAlignment - 1);
  void* memory = nullptr;
  if (n <= kLargest) {
    // For example, 5000 + 4095 = 9095 holds two whole pages, so 8192 bytes are requested.
    const std::uint64_t rounded = (n + kAlignment - 1) / kAlignment * kAlignment;
    memory = ::operator new(static_cast<std::size_t>(rounded), kAlign, std::nothrow);
  }
  if (memory == nullptr) {
    throw OutOfMemory(format("out of memory allocating %s", humanSize(n).c_str()),
                      "reduce --threads or --segment");
  }
  data_ = static_cast<std::uint8_t*>(memory);
  capacity_ = n;
  if (n >= kHugePageBytes) adviseHugePages();
}

void Buffer::release() noexcept {
  // Memory from aligned new has to be freed with the same alignment.
  if (data_ != nullptr) ::operator delete(data_, kAlign);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace dulo
