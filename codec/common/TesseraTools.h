// Codec seed and row tools: the small pure functions that fix the shape of
// every code both codec generations build: the dense row count of a block
// count, the peel and dense seeds that make that count's code solvable, the
// weight of a generated row, the column-walk parameters drawn from a packet
// id, and the primes the column walks step modulo.
//
// Every value these functions return decides which blocks some recovery block
// combines, so they are part of the recovery data format. They keep no state
// and may be called from any thread.

#pragma once

#include <cstdint>

namespace tessera {

// floor(sqrt(x)), exact for every 16-bit x.
uint16_t FloorSquareRoot16(uint16_t x) noexcept;

// The smallest prime p >= n for 8 <= n <= 65521. For n = 0..7 the results are
// 1, 1, 2, 3, 5, 5, 7, 7; above 65521, the largest 16-bit prime, it is 0.
uint16_t NextPrime16(uint16_t n) noexcept;

// The dense row count for blockCount source blocks: 2..394 for 2..64000
// blocks, and 2 modulo 4 from 65 blocks on. Larger counts continue the last
// interpolation segment.
uint16_t GetDenseCount(uint32_t blockCount) noexcept;

// The dense seed for blockCount blocks (at most 8 bits from 65 blocks on).
// A fixup seed applies only when denseCount is GetDenseCount(blockCount); any
// other dense count gets the base table's seed. From 2048 blocks on the base
// seed is indexed by denseCount / 4 and is 0 for a dense count of 400 or more,
// beyond what the table covers.
uint16_t GetDenseSeed(uint32_t blockCount, uint16_t denseCount) noexcept;

// The dense seed of the base tables, ignoring every fixup (same bounds rule).
uint16_t GetDenseSeedPreFixup(uint32_t blockCount, uint16_t denseCount) noexcept;

// The peel seed (8 bits) for blockCount blocks, fixups included.
uint16_t GetPeelSeed(uint32_t blockCount) noexcept;

// The peel seed of the base tables, ignoring every fixup.
uint16_t GetPeelSeedPreFixup(uint32_t blockCount) noexcept;

// The number of peel columns (1..64) of a row whose weight draw is r, for a
// code of blockCount peel columns: the ideal soliton scale, with weight 1 only
// for codes of at most 2048 columns.
uint16_t GeneratePeelRowWeight(uint32_t r, uint16_t blockCount) noexcept;

// The column walk of one generated row. The caller visits the peel columns
// peelFirst, peelFirst + peelStep, ... modulo NextPrime16(peelColumns),
// skipping values >= peelColumns, and the mix columns likewise.
struct PeelRowParameters {
    uint16_t peelCount;
    uint16_t peelFirst;
    uint16_t peelStep;
    uint16_t mixFirst;
    uint16_t mixStep;

    // Draws the five fields from a PCG32 stream seeded by rowId and peelSeed.
    // peelColumns and mixColumns must each be at least 2.
    void Initialize(uint32_t rowId, uint32_t peelSeed, uint16_t peelColumns,
                    uint16_t mixColumns) noexcept;
};

}  // namespace tessera
