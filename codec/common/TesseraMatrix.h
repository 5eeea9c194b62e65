// Constant rows and seeded GF(2) blocks of the first-generation codec's
// solver matrix.
//
// kHeavyMatrix gives the six GF(256) rows every code carries over its last
// mix columns; AddInvertibleGF2Matrix gives the block over the first mix
// columns of the dense rows. Both decide recovery data, so their values and
// draw orders are fixed. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace tessera {

constexpr uint32_t kHeavyRowCount = 6;
constexpr uint32_t kHeavyColumnLimit = 18;

extern const uint8_t kHeavyMatrix[kHeavyRowCount][kHeavyColumnLimit];

// Entry n (1..511): the smallest generator sequence for which the n x n
// matrix of AddSeededGF2Matrix is invertible; entry 0 is 0.
constexpr uint32_t kInvertibleMatrixSeedCount = 512;
extern const uint8_t kInvertibleMatrixSeeds[kInvertibleMatrixSeedCount];

// XORs the n x n bit matrix drawn from generator sequence q into rows 0..n-1
// of matrix (row r starts r * pitch words in), at bit columns
// offset..offset+n-1. Each row takes ceil(n / 64) fresh words of two outputs
// each, the first output in the low half. Bits of the rows outside those
// columns are not touched.
void AddSeededGF2Matrix(uint64_t* matrix, uint32_t offset, uint32_t pitch, uint32_t n,
                        uint32_t sequence) noexcept;

// XORs an invertible n x n bit matrix into the same place: the seeded matrix
// of kInvertibleMatrixSeeds[n] below 512, an upper bidiagonal one from 512 on.
void AddInvertibleGF2Matrix(uint64_t* matrix, uint32_t offset, uint32_t pitch,
                            uint32_t n) noexcept;

}  // namespace tessera
