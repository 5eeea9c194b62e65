// Helpers shared by the elimination tests: an independent slow GF(256)
// multiply, random blocks from a caller's generator, and the codec tests'
// processor-path loop with the path named in failures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2::testing {

// Carry-less product reduced by x^8 + x^6 + x^3 + x^2 + 1, bit by bit.
inline uint8_t SlowMul(uint8_t a, uint8_t b) {
  unsigned product = 0, x = a;
  for (int bit = 0; bit < 8; ++bit, x <<= 1) {
    if (x & 0x100) x ^= 0x14D;
    if (b & (1u << bit)) product ^= x;
  }
  return static_cast<uint8_t>(product);
}

inline uint8_t SlowInverse(uint8_t a) {
  for (unsigned b = 1; b < 256; ++b)
    if (SlowMul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  return 0;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs `body` once per processor path the hardware supports, portable
// first, with the path's name in any failure message.
template <class Body>
void ForEachProcessorPath(Body body) {
  ASSERT_EQ(gf256_init_(2), 0);
  codec_test::ForEachProcessorPath([&](const char* name) {
    SCOPED_TRACE(name);
    body();
  });
}

}  // namespace tessera_v2::testing
