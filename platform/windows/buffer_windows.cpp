// Part of buffer.h.
// Windows body of Buffer::discard: the heap's memory is freed as a whole by
// release(), so there is nothing to give back early.
#include "engine/io/buffer.h"

namespace dulo {

void Buffer::discard(std::uint64_t, std::uint64_t) noexcept {}

}  // namespace dulo
