// Incremental GF(2) elimination of packed 0/1 rows over the inactivated
// columns, and the size check of the solver's right-hand-side store.
//
// The basis is owned by the solver: K columns, W 64-bit words per row (bit
// j of a row is bit j % 64 of word j / 64, W * 64 >= K), blocks of B bytes.
// `matrix` holds K rows of W words, row j being the basis row whose pivot is
// column j; `matrixRhs` holds K blocks, block j belonging to row j;
// `pivotPresent[j]` is 1 where column j has a basis row; `rank` counts them.
// Invariant: basis row j has bit j set, no bit below j and no bit in any
// other pivot column (fully reduced).
//
// Runs on the solver's thread; allocates nothing.
#pragma once

#include <cstdint>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/elimination/TesseraV2SolveRowResult.h"

namespace tessera_v2 {

// Reduces `row` and its block `rowRhs` against the basis and, when a new
// pivot column is left, makes it a basis row (back-substituting it into the
// older rows). Returns kRowRedundant, kRowInserted or kRowContradicts; the
// basis is unchanged unless the row was inserted. Right-hand-side XORs of
// the reduction are batched 16 at a time once B reaches `batchThreshold`.
// Counts one block XOR per right-hand-side addition.
int InsertPackedBinaryResidualRow(uint64_t* row, uint8_t* rowRhs, uint32_t K, uint32_t W,
                                  uint32_t B, uint64_t* matrix, uint8_t* matrixRhs,
                                  uint8_t* pivotPresent, uint32_t& rank,
                                  PrecodeSolveStats& stats, uint32_t batchThreshold);

// Stores count * blockBytes and returns true when count is non-zero and
// blockBytes is positive as a signed 32-bit value; otherwise returns false
// and stores nothing.
bool CheckedBlockStorage(uint32_t count, uint32_t blockBytes, uint64_t& bytes);

}  // namespace tessera_v2
