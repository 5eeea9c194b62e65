// The 512-bit folding CRC-32 run on four 128-bit lanes, so that its steps
// (constants, lane order, head and tail) are tested on processors without
// VPCLMULQDQ. Only the mapping of each lane operation to its AVX-512
// instruction is left to the machines that have them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/checksum/crc32.h"
#include "engine/checksum/target_region.h"

DULO_BEGIN_TARGET("pclmul")

#include "engine/checksum/crc32_fold512.h"

namespace {

struct FourLanes {
  struct Vec {
    __m128i part[4];
  };
  static Vec load(const unsigned char* p) {
    Vec v;
    for (int i = 0; i < 4; ++i) v.part[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(p) + i);
    return v;
  }
  static Vec broadcast(dulo::detail::ClmulConstant k) {
    const __m128i l = dulo::detail::lane(k);
    return Vec{{l, l, l, l}};
  }
  static Vec xorLow32(Vec v, std::uint32_t r) {
    v.part[0] = _mm_xor_si128(v.part[0], _mm_cvtsi32_si128(static_cast<int>(r)));
    return v;
  }
  static Vec foldXor(Vec v, Vec k, Vec next) {
    for (int i = 0; i < 4; ++i)
      v.part[i] = _mm_xor_si128(dulo::detail::fold(v.part[i], k.part[i]), next.part[i]);
    return v;
  }
  template <int I>
  static __m128i part(Vec v) {
    return v.part[I];
  }
};

}  // namespace

std::uint32_t crc32Fold512OnFourLanes(const void* data, std::size_t length, std::uint32_t start) {
  return dulo::detail::crc32Fold512<FourLanes>(start, data, length);
}

DULO_END_TARGET()
