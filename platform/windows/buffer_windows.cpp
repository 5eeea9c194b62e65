// Part of buffer.h.
// Windows bodies of Buffer::discard, where the heap's memory is freed as a
// whole by release(), so there is nothing to give back early, and of the
// huge-page request, which needs a privilege a program does not hold.
#include "engine/io/buffer.h"

namespace dulo {

void Buffer::discard(std::uint64_t, std::uint64_t) noexcept {}

void Buffer::adviseHugePages() noexcept {}

}  // namespace dulo
