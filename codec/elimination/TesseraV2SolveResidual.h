// Incremental GF(256) elimination of residual rows over the inactivated
// columns: a fully reduced basis that grows one row at a time.
//
// The basis is owned by the solver (or a saved resume state): K columns,
// blocks of B bytes. `matrix` holds K rows of K coefficient bytes, row j
// being the basis row whose pivot is column j; `matrixRhs` holds K blocks,
// block j belonging to row j; `pivotPresent[j]` is 1 where column j has a
// basis row; `rank` counts them. Invariant: basis row j has coefficient 1 at
// column j, 0 below it and 0 at every other pivot column. Rows without a
// pivot are ignored and may hold anything.
//
// Runs on the solver's thread; allocates nothing and throws nothing. The
// multiplies need a successful gf256_init_(2).
#pragma once

#include <cstdint>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/elimination/TesseraV2SolveRowResult.h"

namespace tessera_v2 {

// Reduces `row` (K bytes) and `rowRhs` (B bytes) in place against the
// basis. Then, with the row reduced to zero: kRowRedundant for a zero block,
// else kRowContradicts. Otherwise, with `insert` false: kRowIndependent.
// Otherwise the row is normalised to 1 at its lowest non-zero column p,
// eliminated from every older basis row and stored as basis row p:
// kRowInserted (kRowContradicts, basis unchanged, if p already had a row).
// From B >= `batchThreshold` on, the reduction's block XORs are batched.
// Counts every block XOR and block multiply in `stats`.
int InsertResidualRow(uint8_t* row, uint8_t* rowRhs, uint32_t K, uint32_t B, uint8_t* matrix,
                      uint8_t* matrixRhs, uint8_t* pivotPresent, uint32_t& rank,
                      PrecodeSolveStats& stats, bool insert, uint32_t batchThreshold);

// The reduction step of InsertResidualRow with the coefficient-1 block
// XORs gathered 16 at a time into one multi-source pass; leaves the same
// row and block as the unbatched reduction.
void ReduceResidualRowWithBatchedRhs(uint8_t* row, uint8_t* rowRhs, uint32_t K, uint32_t B,
                                     const uint8_t* matrix, const uint8_t* matrixRhs,
                                     const uint8_t* pivotPresent, PrecodeSolveStats& stats);

}  // namespace tessera_v2
