// Building blocks of the carry-less-multiplication CRC-32 routines: the
// folding constants, the eight-byte Barrett step, the 128-bit reduction and
// the byte-wise head and tail.
//
// Include this only inside a DULO_BEGIN_TARGET region that enables PCLMULQDQ, and
// include the standard headers and engine/crc32.h before that region: the
// functions here take the instruction set of the including file. They have
// internal linkage on purpose, so that the linker can never hand a copy built
// for a wider instruction set to a routine meant for a narrower one.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/checksum/crc32.h"

namespace dulo::detail {
namespace {  // NOLINT: see above, one private copy per instruction set

// (lo, hi) pairs; fold(L, k) multiplies L's low half by k.lo and its high half
// by k.hi, moving a 16-byte lane the named distance towards the end.
struct ClmulConstant {
  std::uint64_t lo, hi;
};
constexpr ClmulConstant kBarrett{0xB4E5B025F7011641ull, 0x1DB710641ull};
constexpr ClmulConstant kFold16{0xAE689191ull, 0xCCAA009Eull};
constexpr ClmulConstant kFold32{0xF1DA05AAull, 0x81256527ull};
constexpr ClmulConstant kFold48{0x3DB1ECDCull, 0xAF449247ull};
constexpr ClmulConstant kFold64{0x8F352D95ull, 0x1D9513D7ull};
constexpr ClmulConstant kFold128{0x33FFF533ull, 0x910EEEC1ull};
constexpr ClmulConstant kFold256{0xCE3371CBull, 0xE95C1271ull};

inline __m128i lane(ClmulConstant k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

inline std::uint64_t loadLe64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);  // x86-64 is little-endian
  return w;
}

inline __m128i fold(__m128i l, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(l, k, 0x00), _mm_clmulepi64_si128(l, k, 0x11));
}

// Eight bytes `w` through the register by Barrett reduction.
inline std::uint32_t clmulStep8(std::uint32_t reg, std::uint64_t w) {
  const __m128i barrett = lane(kBarrett);
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w ^ reg));
  const __m128i a = _mm_clmulepi64_si128(v, barrett, 0x00);
  const __m128i b = _mm_clmulepi64_si128(a, barrett, 0x10);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(b, 8)));
}

// A folded 128-bit remainder to the 32-bit register.
inline std::uint32_t clmulReduce(__m128i r) {
  const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(r));
  const auto hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r)));
  return clmulStep8(0, hi ^ clmulStep8(0, lo));
}

// Cursor over the data with the byte-wise and eight-byte steps both routines
// use for their head and tail.
struct ClmulCursor {
  const unsigned char* p;
  std::size_t left;
  std::uint32_t reg;

  bool alignedTo(std::uintptr_t n) const {
    return (reinterpret_cast<std::uintptr_t>(p) & (n - 1)) == 0;
  }

  void bytesUntilAligned8() {
    while (left > 0 && !alignedTo(8)) byte();
  }
  void byte() {
    reg = crc32ByteStep(reg, *p++);
    --left;
  }
  void word() {
    reg = clmulStep8(reg, loadLe64(p));
    p += 8;
    left -= 8;
  }
  void tail() {
    while (left >= 8) word();
    while (left > 0) byte();
  }
};

}  // namespace
}  // namespace dulo::detail
