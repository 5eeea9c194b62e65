// Part of sha256.h.
// SHA-256 compression with the processor's SHA extension: two rounds per
// SHA256RNDS2, the message schedule by SHA256MSG1/MSG2. The instructions keep
// the state as (A,B,E,F) and (C,D,G,H) lanes; it is converted on the way in
// and out of each call.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/sha256.h"
#include "engine/target_region.h"
#include "galois/cpu_features.h"

namespace dulo::detail {

std::optional<Sha256Routine> hardwareSha256() {
  const galois::CpuFeatures& f = galois::DetectedCpuFeatures();
  if (f.sha && f.sse41 && f.ssse3) return Sha256Routine{&blocksShaNi, "sha-ni"};
  return std::nullopt;
}

}  // namespace dulo::detail

// Only the code below may use the SHA extension.
DULO_BEGIN_TARGET("sha,sse4.1,ssse3")

namespace dulo::detail {
namespace {

// Four rounds 4g..4g+3 with message words `msg`.
inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i msg, int g) {
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * g));
  __m128i wk = _mm_add_epi32(msg, k);
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

// W[4g..4g+3] from the four previous groups m0 (oldest) .. m3 (newest).
inline __m128i schedule(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  __m128i x = _mm_sha256msg1_epu32(m0, m1);
  x = _mm_add_epi32(x, _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(x, m3);
}

}  // namespace

void blocksShaNi(std::uint32_t state[8], const unsigned char* blocks, std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefStart = abef, cdghStart = cdgh;
    __m128i m[4];
    for (int g = 0; g < 4; ++g) {
      m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)),
                              byteSwap);
      fourRounds(abef, cdgh, m[g], g);
    }
    for (int g = 4; g < 16; ++g) {
      m[g & 3] = schedule(m[g & 3], m[(g + 1) & 3], m[(g + 2) & 3], m[(g + 3) & 3]);
      fourRounds(abef, cdgh, m[g & 3], g);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

}  // namespace dulo::detail

DULO_END_TARGET()
