// The 512-bit folding CRC-32: four 64-byte lanes folded 256 bytes at a time,
// then narrowed to one 128-bit remainder. The lane operations are a template
// parameter so that the same steps run with VPCLMULQDQ in the engine and, in
// the tests, on processors without it (four 128-bit lanes standing in for one
// 512-bit lane).
//
// Same inclusion rules as engine/crc32_clmul.h: inside a target region that
// enables every instruction the lane operations use.
#pragma once

#include "engine/checksum/crc32_clmul.h"

namespace dulo::detail {
namespace {  // NOLINT: one private copy per instruction set

// Lanes must provide: type Vec; load(p) of 64 aligned bytes; broadcast(k) of a
// constant pair into every 128-bit part; xorLow32(v, r) into the low 32 bits
// of part 0; foldXor(v, k, next) = fold of every part by k, XOR next;
// part<I>(v), the 128-bit part I (0 = lowest addresses).
template <class Lanes>
inline std::uint32_t crc32Fold512(std::uint32_t start, const void* data, std::size_t length) {
  using Vec = typename Lanes::Vec;
  if (length == 0) return start;
  ClmulCursor c{static_cast<const unsigned char*>(data), length, ~start};
  c.bytesUntilAligned8();
  if (c.left == 0) return ~c.reg;
  while (!c.alignedTo(64) && c.left >= 8) c.word();

  if (c.left >= 256) {
    const Vec k256 = Lanes::broadcast(kFold256);
    Vec z0 = Lanes::xorLow32(Lanes::load(c.p), c.reg);
    Vec z1 = Lanes::load(c.p + 64);
    Vec z2 = Lanes::load(c.p + 128);
    Vec z3 = Lanes::load(c.p + 192);
    c.p += 256;
    c.left -= 256;
    while (c.left >= 256) {
      z0 = Lanes::foldXor(z0, k256, Lanes::load(c.p));
      z1 = Lanes::foldXor(z1, k256, Lanes::load(c.p + 64));
      z2 = Lanes::foldXor(z2, k256, Lanes::load(c.p + 128));
      z3 = Lanes::foldXor(z3, k256, Lanes::load(c.p + 192));
      c.p += 256;
      c.left -= 256;
    }
    const Vec k64 = Lanes::broadcast(kFold64);
    const Vec p = Lanes::foldXor(z0, k64, z1);
    const Vec q = Lanes::foldXor(z2, k64, z3);
    const Vec d = Lanes::foldXor(p, Lanes::broadcast(kFold128), q);
    __m128i r = _mm_xor_si128(fold(Lanes::template part<0>(d), lane(kFold48)),
                              fold(Lanes::template part<1>(d), lane(kFold32)));
    r = _mm_xor_si128(r, fold(Lanes::template part<2>(d), lane(kFold16)));
    c.reg = clmulReduce(_mm_xor_si128(r, Lanes::template part<3>(d)));
  }
  c.tail();
  return ~c.reg;
}

}  // namespace
}  // namespace dulo::detail
