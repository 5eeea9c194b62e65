// Part of crc32.h.
// CRC-32 by 128-bit carry-less multiplication: four 16-byte lanes folded 64
// bytes at a time. Compiled for PCLMULQDQ only; called only when the
// processor has it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/crc32.h"
#include "engine/target_region.h"

// Everything above is compiled for the baseline; only this file's own code
// and the helpers below take the wider instruction set.
DULO_BEGIN_TARGET("pclmul")

#include "engine/crc32_clmul.h"

namespace dulo {

std::uint32_t dulo_crc32_sse(std::uint32_t start, const void* data, std::size_t length) {
  using namespace detail;
  if (length == 0) return start;
  ClmulCursor c{static_cast<const unsigned char*>(data), length, ~start};
  c.bytesUntilAligned8();
  if (c.left == 0) return ~c.reg;
  if (!c.alignedTo(16) && c.left >= 8) c.word();

  if (c.left >= 64) {
    const __m128i k64 = lane(kFold64);
    auto at = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(c.p) + i); };
    __m128i l0 = _mm_xor_si128(at(0), _mm_cvtsi32_si128(static_cast<int>(c.reg)));
    __m128i l1 = at(1), l2 = at(2), l3 = at(3);
    c.p += 64;
    c.left -= 64;
    while (c.left >= 64) {
      l0 = _mm_xor_si128(fold(l0, k64), at(0));
      l1 = _mm_xor_si128(fold(l1, k64), at(1));
      l2 = _mm_xor_si128(fold(l2, k64), at(2));
      l3 = _mm_xor_si128(fold(l3, k64), at(3));
      c.p += 64;
      c.left -= 64;
    }
    const __m128i k16 = lane(kFold16);
    const __m128i p = _mm_xor_si128(fold(l0, k16), l1);
    const __m128i q = _mm_xor_si128(fold(l2, k16), l3);
    c.reg = clmulReduce(_mm_xor_si128(fold(p, lane(kFold32)), q));
  }
  c.tail();
  return ~c.reg;
}

}  // namespace dulo

DULO_END_TARGET()
