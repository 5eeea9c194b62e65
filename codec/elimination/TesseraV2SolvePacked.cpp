/*
 * Adds one bit row at a time to a GF(2) basis and keeps that basis fully reduced. The incoming row
 * is first cleared of known pivot columns, its lowest remaining bit becomes the new pivot, and
 * that column is then cleared from the older rows. Each XOR on a row is repeated on its block, so
 * both sides of the equation stay in step.
 */
#include "codec/elimination/TesseraV2SolvePacked.h"

#include <cstddef>
#include <cstring>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

uint64_t* BasisRow(uint64_t* matrix, uint32_t W, uint32_t j) {
  return matrix + static_cast<size_t>(j) * W;
}

// Widening before the multiplication matters where size_t has 64 bits: 70000 blocks of 65536 bytes
// exceed the 32-bit range.
uint8_t* BasisBlock(uint8_t* matrixRhs, uint32_t B, uint32_t j) {
  return matrixRhs + static_cast<size_t>(j) * B;
}

void XorWords(uint64_t* destination, const uint64_t* source, uint32_t first, uint32_t W) {
  for (uint32_t w = first; w < W; ++w) destination[w] ^= source[w];
}

// Clears every pivot column from the row, lowest first. A basis row has no
// bit below its pivot, so each XOR only changes bits above the one it
// clears and the scan can go on from there.
void ReduceAgainstBasis(uint64_t* row, uint8_t* rowRhs, uint32_t K, uint32_t W, uint32_t B,
                        uint64_t* matrix, uint8_t* matrixRhs, const uint8_t* pivotPresent,
                        PrecodeSolveStats& stats, uint32_t batchThreshold) {
  const bool batched = B >= batchThreshold;
  BatchedBlockXorAccumulator rhsSum{rowRhs, B, {}, 0};
  for (uint32_t w = 0; w < W; ++w) {
    uint64_t unseen = ~uint64_t{0};
    for (;;) {
      const uint64_t bits = row[w] & unseen;
      if (bits == 0) break;
      const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(bits));
      const uint32_t j = w * 64 + bit;
      if (j >= K) break;
      unseen = ~((uint64_t{2} << bit) - 1);  // bits above `bit`; 0 for bit 63
      // A bit without a pivot stays in the row and may become the new pivot.
      if (!pivotPresent[j]) continue;
      XorWords(row, BasisRow(matrix, W, j), w, W);
      const uint8_t* block = BasisBlock(matrixRhs, B, j);
      if (batched) {
        rhsSum.Add(block);
      } else {
        gf256_add_mem(rowRhs, block, static_cast<int>(B));
      }
      ++stats.blockXorCount;
    }
  }
  // Batched blocks must be added before the caller tests or copies rowRhs.
  rhsSum.Flush();
}

// Lowest set bit below K, or K when there is none.
uint32_t LowestColumn(const uint64_t* row, uint32_t K, uint32_t W) {
  for (uint32_t w = 0; w < W; ++w) {
    if (row[w] == 0) continue;
    const uint32_t column = w * 64 + static_cast<uint32_t>(__builtin_ctzll(row[w]));
    return column < K ? column : K;
  }
  return K;
}

}  // namespace

int InsertPackedBinaryResidualRow(uint64_t* row, uint8_t* rowRhs, uint32_t K, uint32_t W,
                                  uint32_t B, uint64_t* matrix, uint8_t* matrixRhs,
                                  uint8_t* pivotPresent, uint32_t& rank,
                                  PrecodeSolveStats& stats, uint32_t batchThreshold) {
  // Clears stray bits past the last column: K = 70 keeps the low 6 bits of the last word. A
  // multiple of 64 is skipped because its mask would be 0 and erase the word.
  if (K % 64 != 0 && W > 0) row[W - 1] &= (uint64_t{1} << (K % 64)) - 1;
  ReduceAgainstBasis(row, rowRhs, K, W, B, matrix, matrixRhs, pivotPresent, stats,
                     batchThreshold);

  const uint32_t pivot = LowestColumn(row, K, W);
  if (pivot == K) return IsZeroBlock(rowRhs, B) ? kRowRedundant : kRowContradicts;
  // Reduction clears existing pivot columns, so meeting one here means the basis invariant was
  // broken.
  if (pivotPresent[pivot]) return kRowContradicts;

  const uint32_t pivotWord = pivot / 64;
  const uint64_t pivotBit = uint64_t{1} << (pivot % 64);
  // If basis row 0 has bits 0 and 2 and the new row has bits 2 and 3, row 0 ends with bits 0 and
  // 3. The new row has nothing below its pivot, so earlier words can be skipped.
  for (uint32_t j = 0; j < K; ++j) {
    if (!pivotPresent[j]) continue;
    uint64_t* basisRow = BasisRow(matrix, W, j);
    if ((basisRow[pivotWord] & pivotBit) == 0) continue;
    XorWords(basisRow, row, pivotWord, W);
    gf256_add_mem(BasisBlock(matrixRhs, B, j), rowRhs, static_cast<int>(B));
    ++stats.blockXorCount;
  }

  std::memcpy(BasisRow(matrix, W, pivot), row, static_cast<size_t>(W) * sizeof(uint64_t));
  if (B > 0) std::memcpy(BasisBlock(matrixRhs, B, pivot), rowRhs, B);
  pivotPresent[pivot] = 1;
  ++rank;
  return kRowInserted;
}

bool CheckedBlockStorage(uint32_t count, uint32_t blockBytes, uint64_t& bytes) {
  // The upper limit keeps block sizes within the int length that gf256_add_mem is given.
  if (count == 0 || blockBytes == 0 || blockBytes > 0x7FFFFFFFu) return false;
  bytes = static_cast<uint64_t>(count) * blockBytes;
  return true;
}

}  // namespace tessera_v2
