// The V2 precode: its parameters and the sparse system built from them.
//
// N source blocks are protected by L = N + D + B + H intermediate blocks (the
// columns): peel columns 0..N-1, dense columns N..N+D-1, binary columns
// N+D..N+D+B-1 and heavy columns N+D+B..L-1; columns N..L-1 are the extra
// columns. D dense rows and B binary rows are XOR equations whose column lists
// come from one seeded generator; the H heavy rows have field coefficients
// given by fixed rules (TesseraV2PrecodeCoefficients.h) and are not stored.
// Encoder and decoder must build bit-identical systems: every draw and its
// order below is part of the recovery data format.
//
// Params and systems are plain values owned by their callers. Building and
// validating are pure functions of their arguments and may run on any number
// of threads at once.
#pragma once

#include <cstdint>
#include <vector>

namespace tessera_v2 {

// Source blocks of one message.
inline constexpr uint32_t kPrecodeMinBlockCount = 2;
inline constexpr uint32_t kPrecodeMaxBlockCount = 64000;
// Columns of one system: every column index fits in 16 bits.
inline constexpr uint64_t kMaxPrecodeColumns = 65535;

struct PrecodeParams {
    uint32_t blockCount = 0;         // N: source blocks and peel columns, 2..64000
    uint32_t denseCount = 0;         // D: dense rows and dense columns, >= 1
    uint32_t binaryCount = 0;        // B: binary rows and binary columns, 0..64
    uint32_t heavyCount = 0;         // H: heavy rows and heavy columns, 0..128
    uint32_t denseDegree = 0;        // dense rows each peel column joins, 1..8
    uint32_t coefficientFamily = 0;  // 0 certified (GF(256)); 1 mixed (10 x GF(256), 2 x GF(2^16))
    uint8_t seedVariant = 0;         // alternative binary row layout
    uint32_t hashedHeavy = 0;        // 1: certified coefficients hashed from the seed
    uint64_t matrixSeed = 0;         // seed of every pseudo-random choice
};

struct PrecodeSystem {
    PrecodeParams params;
    std::vector<std::vector<uint32_t>> denseRows;   // D strictly increasing lists
    std::vector<std::vector<uint32_t>> binaryRows;  // B strictly increasing lists
};

// Record of the certified family (0) or the mixed family (1) for N blocks:
// the standard dense count (0 outside 2..64000, which the build then refuses),
// 12 binary and 12 heavy rows, dense degree 2 (3 from N = 10000 on).
PrecodeParams MakeCertifiedParams(uint32_t blockCount, uint64_t matrixSeed) noexcept;
PrecodeParams MakeMixedParams(uint32_t blockCount, uint64_t matrixSeed) noexcept;

// True when the params describe a buildable system (all sums in 64 bits, so
// that every column index fits in 16 bits).
bool ValidatePrecodeParams(const PrecodeParams& params) noexcept;

// Builds the system of the params into `system`. Returns false, leaving the
// system untouched, for invalid params; otherwise the result of
// ValidatePrecodeSystem on the new system (true for every valid params).
// Throws std::bad_alloc when memory runs out; the system must then not be
// used (callers turn this into their out-of-memory result).
bool BuildPrecodeSystem(const PrecodeParams& params, PrecodeSystem& system);

// Checks the structure of a system: list counts, order and range of entries,
// the dense chain, the dense degree of every peel column and the shape of the
// binary rows. Returns false for a malformed system. Throws std::bad_alloc
// when its per-column counters cannot be allocated, so that callers report
// memory exhaustion rather than a bad system.
bool ValidatePrecodeSystem(const PrecodeSystem& system);

}  // namespace tessera_v2
