// Part of buffer.h.
// POSIX bodies of Buffer::discard and of the huge-page request.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "engine/io/buffer.h"

namespace dulo {

void Buffer::discard(std::uint64_t from, std::uint64_t to) noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (data_ == nullptr || page <= 0) return;
  if (to > capacity_) to = capacity_;
  if (from >= to) return;
  // Only pages wholly inside the stretch: a page the buffer shares with the
  // allocator's own records must keep its bytes.
  const auto size = static_cast<std::uintptr_t>(page);
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(data_ + from) + size - 1) / size * size;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(data_ + to) / size * size;
  if (first >= last) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void Buffer::adviseHugePages() noexcept {
#ifdef MADV_HUGEPAGE
  // Only the whole huge pages inside the buffer.
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t last = (begin + capacity_) / kHugePageBytes * kHugePageBytes;
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace dulo
