// The peel seed the first-generation codec (tessera::Codec) builds its code
// with.
//
// Both codec generations read the shared seed tables of TesseraTools.h, and
// every V2 recovery block depends on their entries, so those never change. For
// some block counts, though, the table's peel seed gives the first generation
// no solvable code (a peel column would get a 33rd user, or the matrix is
// singular), and such a count could not be encoded at all. For exactly those
// counts the first generation takes another peel seed, by one rule:
//
//   with the table seed s of a seed choice (GetPeelSeed with the fixup tables,
//   GetPeelSeedPreFixup without; the dense count and dense seed of the same
//   choice), the code is built with s when that solves, and otherwise with the
//   first of s + 1, s + 2, ... (modulo 256) that solves.
//
// A code that solved before keeps its seed, so every block that was ever
// produced stays the same. kFirstGenerationPeelSeedFixups lists every block
// count from 2 to 64000 where either seed choice needs another seed (1330
// with the fixup tables, 1326 without, 1309 of them with both); the seed
// sweep test checks it against the rule, for every count with
// DULO_CODEC_LONG=1.
//
// Pure functions and constant tables; any thread may use them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

// The peel seeds of one block count, for each seed choice. A choice whose
// table seed solves repeats that seed.
struct FirstGenerationPeelSeedFixup {
    uint16_t blockCount;
    uint8_t fixedUpSeed;  // with the fixup tables
    uint8_t baseSeed;     // with the base tables alone
};

inline constexpr size_t kFirstGenerationPeelSeedFixupsCount = 1347;

// Sorted by block count, no duplicates.
extern const FirstGenerationPeelSeedFixup
    kFirstGenerationPeelSeedFixups[kFirstGenerationPeelSeedFixupsCount];

// The peel seed the first-generation codec uses for blockCount blocks with
// the fixup tables (fixedUpSeeds) or the base tables alone.
uint16_t GetFirstGenerationPeelSeed(uint32_t blockCount, bool fixedUpSeeds) noexcept;

}  // namespace tessera
