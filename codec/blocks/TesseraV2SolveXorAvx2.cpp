// Part of TesseraV2SolveXor.h.
// AVX2 bodies of the projection-row XOR batches. The kernels carry their
// own target attribute so the rest of the codec runs on any x86-64; the
// callers reach them only while the thread's wide projection is on, which
// is only ever set where the processor has AVX2.
#include "codec/blocks/TesseraV2SolveXor.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSERA_V2_HAVE_X86 1
#endif

namespace tessera_v2 {
namespace {

#if TESSERA_V2_HAVE_X86
template <uint32_t K>
__attribute__((target("avx2"))) uint32_t XorProjectionGroupsAvx2(
    uint64_t* destination, const uint64_t* const* sources, uint32_t words) {
  const uint32_t groups = words / 4;
  for (uint32_t g = 0; g < groups; ++g) {
    const size_t offset = static_cast<size_t>(g) * 4;
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + offset));
    for (uint32_t s = 0; s < K; ++s) {
      sum = _mm256_xor_si256(
          sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[s] + offset)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + offset), sum);
  }
  return groups * 4;
}
#endif

}  // namespace

template <uint32_t K>
uint32_t XorProjectionSourceBatchAVX2(uint64_t* destination, const uint64_t* const* sources,
                                      uint32_t words) {
  static_assert(K >= 1 && K <= kMaxBatchSources);
  if (words < 4) return 0;
#if TESSERA_V2_HAVE_X86
  return XorProjectionGroupsAvx2<K>(destination, sources, words);
#else
  (void)destination;
  (void)sources;
  return 0;  // no such kernel here: the caller does every word
#endif
}

template uint32_t XorProjectionSourceBatchAVX2<1>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<2>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<3>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<4>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<5>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<6>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<7>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<8>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<9>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<10>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<11>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<12>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<13>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<14>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<15>(uint64_t*, const uint64_t* const*, uint32_t);
template uint32_t XorProjectionSourceBatchAVX2<16>(uint64_t*, const uint64_t* const*, uint32_t);

}  // namespace tessera_v2
