/*
 * Reduces one coefficient row and its block against a basis whose rows sit at their pivot columns,
 * then classifies what is left or stores it as a new basis row. `InsertResidualRow` drives this:
 * it picks the plain or the batched reduction by block size, looks for the lowest remaining
 * column, and on insertion scales the row and clears that column from the older rows. Each
 * coefficient step is repeated on the matching block, so row and block keep describing the same
 * equation. The state between calls lives in the caller's arrays, and `row` and `rowRhs` are
 * overwritten even when nothing is inserted.
 */
#include "codec/elimination/TesseraV2SolveResidual.h"

#include <cstddef>
#include <cstring>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Spans this short are cheaper through the table than through the region
// routines' set-up.
constexpr uint32_t kShortSpan = 15;

const uint8_t* RowOf(const uint8_t* matrix, uint32_t K, uint32_t j) {
  return matrix + static_cast<size_t>(j) * K;
}

uint8_t* RowOf(uint8_t* matrix, uint32_t K, uint32_t j) {
  return matrix + static_cast<size_t>(j) * K;
}

const uint8_t* BlockOf(const uint8_t* blocks, uint32_t B, uint32_t j) {
  return blocks + static_cast<size_t>(j) * B;
}

uint8_t* BlockOf(uint8_t* blocks, uint32_t B, uint32_t j) {
  return blocks + static_cast<size_t>(j) * B;
}

// destination[0..n) += c * source[0..n) on coefficient rows, c != 0.
void AddScaledSpan(uint8_t* destination, uint8_t c, const uint8_t* source, uint32_t n) {
  if (c == 1) {
    gf256_add_mem(destination, source, static_cast<int>(n));
  } else if (n <= kShortSpan) {
    // The table holds 256 products per multiplier, so c = 3 reads entries 768 to 1023.
    const uint8_t* products = GF256Ctx.MulTable + static_cast<size_t>(c) * 256;
    for (uint32_t i = 0; i < n; ++i) destination[i] ^= products[source[i]];
  } else {
    gf256_muladd_mem(destination, c, source, static_cast<int>(n));
  }
}

void ScaleSpan(uint8_t* span, uint8_t c, uint32_t n) {
  if (n <= kShortSpan) {
    const uint8_t* products = GF256Ctx.MulTable + static_cast<size_t>(c) * 256;
    for (uint32_t i = 0; i < n; ++i) span[i] = products[span[i]];
  } else {
    gf256_mul_mem(span, span, c, static_cast<int>(n));
  }
}

// block += c * source, counted; c != 0.
void AddScaledRhs(uint8_t* block, uint8_t c, const uint8_t* source, uint32_t B,
                  PrecodeSolveStats& stats) {
  if (c == 1) {
    gf256_add_mem(block, source, static_cast<int>(B));
    ++stats.blockXorCount;
  } else {
    gf256_muladd_mem(block, c, source, static_cast<int>(B));
    ++stats.blockMulCount;
  }
}

void ReduceResidualRow(uint8_t* row, uint8_t* rowRhs, uint32_t K, uint32_t B,
                       const uint8_t* matrix, const uint8_t* matrixRhs,
                       const uint8_t* pivotPresent, PrecodeSolveStats& stats) {
  // One pass is enough because a basis row is 0 at the other pivot columns, so clearing column i
  // never refills one already cleared. With basis rows (1,5,0) at pivot 0 and (0,0,1) at pivot 2,
  // the row (7,0,2) becomes (0,27,2), then (0,27,0).
  for (uint32_t i = 0; i < K; ++i) {
    const uint8_t c = row[i];
    if (c == 0 || !pivotPresent[i]) continue;
    AddScaledSpan(row + i, c, RowOf(matrix, K, i) + i, K - i);
    AddScaledRhs(rowRhs, c, BlockOf(matrixRhs, B, i), B, stats);
  }
}

uint32_t LowestNonZero(const uint8_t* row, uint32_t K) {
  uint32_t p = 0;
  while (p < K && row[p] == 0) ++p;
  return p;
}

}  // namespace

void ReduceResidualRowWithBatchedRhs(uint8_t* row, uint8_t* rowRhs, uint32_t K, uint32_t B,
                                     const uint8_t* matrix, const uint8_t* matrixRhs,
                                     const uint8_t* pivotPresent, PrecodeSolveStats& stats) {
  // Scaled blocks go into `rowRhs` while coefficient-1 blocks may still be waiting; field addition
  // is XOR, so the order does not change the sum.
  BatchedBlockXorAccumulator rhsSum{rowRhs, B, {}, 0};
  for (uint32_t i = 0; i < K; ++i) {
    const uint8_t c = row[i];
    if (c == 0 || !pivotPresent[i]) continue;
    AddScaledSpan(row + i, c, RowOf(matrix, K, i) + i, K - i);
    const uint8_t* block = BlockOf(matrixRhs, B, i);
    if (c == 1) {
      rhsSum.Add(block);
      ++stats.blockXorCount;
    } else {
      AddScaledBlock(rowRhs, c, block, B, stats);
    }
  }
  // Without this the last, partly filled batch would be missing from `rowRhs`.
  rhsSum.Flush();
}

int InsertResidualRow(uint8_t* row, uint8_t* rowRhs, uint32_t K, uint32_t B, uint8_t* matrix,
                      uint8_t* matrixRhs, uint8_t* pivotPresent, uint32_t& rank,
                      PrecodeSolveStats& stats, bool insert, uint32_t batchThreshold) {
  if (B >= batchThreshold) {
    ReduceResidualRowWithBatchedRhs(row, rowRhs, K, B, matrix, matrixRhs, pivotPresent, stats);
  } else {
    ReduceResidualRow(row, rowRhs, K, B, matrix, matrixRhs, pivotPresent, stats);
  }

  const uint32_t p = LowestNonZero(row, K);
  if (p == K) return IsZeroBlock(rowRhs, B) ? kRowRedundant : kRowContradicts;
  if (!insert) return kRowIndependent;
  // The reduction leaves zeros at the pivot columns, so this can hold only if the basis breaks its
  // invariant; returning here keeps the existing row from being overwritten.
  if (pivotPresent[p]) return kRowContradicts;

  if (row[p] != 1) {
    const uint8_t inverse = GF256Ctx.InvTable[row[p]];
    ScaleSpan(row + p, inverse, K - p);
    gf256_mul_mem(rowRhs, rowRhs, inverse, static_cast<int>(B));
    ++stats.blockMulCount;
  }

  // The new row is 0 at the older pivot columns, so adding it leaves their ones and zeros intact.
  // Only rows with a pivot below p can have a non-zero v.
  for (uint32_t j = 0; j < K; ++j) {
    if (!pivotPresent[j]) continue;
    uint8_t* basisRow = RowOf(matrix, K, j);
    const uint8_t v = basisRow[p];
    if (v == 0) continue;
    AddScaledSpan(basisRow + p, v, row + p, K - p);
    AddScaledRhs(BlockOf(matrixRhs, B, j), v, rowRhs, B, stats);
  }

  std::memcpy(RowOf(matrix, K, p), row, K);
  if (B > 0) std::memcpy(BlockOf(matrixRhs, B, p), rowRhs, B);
  pivotPresent[p] = 1;
  ++rank;
  return kRowInserted;
}

}  // namespace tessera_v2
