// Part of crc32.h.
// CRC-32 by 512-bit carry-less multiplication (VPCLMULQDQ with AVX-512F and
// AVX-512VL). Called only when the processor has all three.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/crc32.h"
#include "engine/target_region.h"

// Everything above is compiled for the baseline; only this file's own code
// and the helpers below may use AVX-512.
DULO_BEGIN_TARGET("avx512f,avx512vl,vpclmulqdq,pclmul")

#include "engine/crc32_fold512.h"

namespace dulo {
namespace {

struct Avx512Lanes {
  using Vec = __m512i;
  static Vec load(const unsigned char* p) { return _mm512_load_si512(p); }
  static Vec broadcast(detail::ClmulConstant k) {
    const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  }
  static Vec xorLow32(Vec v, std::uint32_t r) {
    return _mm512_mask_xor_epi32(v, 1, v, _mm512_set1_epi32(static_cast<int>(r)));
  }
  static Vec foldXor(Vec v, Vec k, Vec next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, k, 0x00),
                                     _mm512_clmulepi64_epi128(v, k, 0x11), next, 0x96);
  }
  template <int I>
  static __m128i part(Vec v) {
    // The zero-masked form keeps GCC 12 from warning inside its own header.
    return _mm512_maskz_extracti32x4_epi32(0xF, v, I);
  }
};

}  // namespace

std::uint32_t dulo_crc32_avx512(std::uint32_t start, const void* data, std::size_t length) {
  return detail::crc32Fold512<Avx512Lanes>(start, data, length);
}

}  // namespace dulo

DULO_END_TARGET()
