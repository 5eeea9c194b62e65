// Bit rows of the first-generation solver: 64-bit words, bit b of a row in
// word b / 64 at position b % 64.
#pragma once

#include <cstdint>

namespace tessera::bits {

inline bool Test(const uint64_t* row, uint32_t bit) {
    return ((row[bit >> 6] >> (bit & 63)) & 1) != 0;
}

inline void Flip(uint64_t* row, uint32_t bit) { row[bit >> 6] ^= uint64_t{1} << (bit & 63); }

inline void XorRow(uint64_t* dst, const uint64_t* src, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w) dst[w] ^= src[w];
}

}  // namespace tessera::bits
