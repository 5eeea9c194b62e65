// Heavy-row coefficients of the V2 precode, for both coefficient families.
//
// Certified family (0): all H heavy rows over GF(256), rows of a Cauchy
// matrix: coefficient(h, c) = 1 / (h + H + (c mod (256 - H))), or, for params
// with hashed heavy rows, a byte hashed from the matrix seed. Mixed family
// (1): rows 0..9 are the certified rows for H = 12, rows 10 and 11 hold
// GF(2^16) coefficients (TesseraV2GF16.h); every coefficient repeats every 244
// columns. Row h of the system requires sum over all columns c of
// coefficient(h, c) * X_c = 0.
//
// The three process-wide tables are built once, on first use, under a
// function-local guard, and are read-only afterwards: any thread may read them.
// Their builders allocate nothing and never throw; a table whose field setup
// failed is reported as null.
#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2GF16.h"
#include "codec/precode/TesseraV2Precode.h"

namespace tessera_v2 {

// Columns of one period of the coefficient rules for H = 12 (256 - 12); the
// GF(2^16) rows share it.
inline constexpr uint32_t kHeavyCoefficientPeriod = kGF16CoefficientPeriod;
static_assert(kHeavyCoefficientPeriod == 256 - 12);

// GF(256) coefficient of the periodic rule; `heavyCount` must be below 256
// (0 is returned otherwise). Reads the GF(256) inverse table: the GF(256)
// setup must have succeeded.
uint8_t HeavyCoefficient(uint32_t row, uint32_t column, uint32_t heavyCount) noexcept;

// Certified-family coefficient of the params: periodic, or hashed from the
// matrix seed when `hashedHeavy` is set (a hashed 0 becomes 1).
uint8_t HeavyCoefficientForParams(const PrecodeParams& params, uint32_t row,
                                  uint32_t column) noexcept;

// Entry c (0..243) holds HeavyCoefficient(h, c, 12) in byte h, h = 0..11;
// bytes 12..15 are zero.
struct PeriodicHeavyTable {
    alignas(16) uint8_t entries[kHeavyCoefficientPeriod][16];
};
// The cached certified table; null when the GF(256) setup failed.
const PeriodicHeavyTable* CachedPeriodicHeavyTable() noexcept;

// The mixed family's rows: byteRows[r][i] = 1 / ((i + 12) XOR r) in GF(256)
// for r = 0..9, then wordRows[w][i] = MixedGF16Coefficient(w, i).
struct MixedCoefficientRows {
    uint8_t byteRows[10][kHeavyCoefficientPeriod];
    uint16_t wordRows[2][kHeavyCoefficientPeriod];
};
// Null when the GF(2^16) setup failed (then on every call).
const MixedCoefficientRows* GetMixedCoefficientRows() noexcept;

// The twelve coefficients of each residue as 16-bit lanes of three words:
// lane l in word l / 4 at bits 16 * (l % 4); lanes 0..9 the byte rows, 10 and
// 11 the 16-bit rows. XOR of two entries adds all twelve coefficients.
struct MixedPackedCoefficients {
    uint64_t entries[kHeavyCoefficientPeriod][3];
};
// Null when the mixed rows are unavailable.
const MixedPackedCoefficients* GetMixedPackedCoefficients() noexcept;

// Geometry of the mixed coefficients: column c takes residue c mod 244 in all
// twelve rows, with no shift, rotation or separate extension residue.
constexpr uint32_t ActiveMixedCoefficientPeriod() { return kHeavyCoefficientPeriod; }
constexpr uint32_t ActiveMixedGF256Rows() { return 10; }
constexpr uint32_t ActiveMixedGF16Rows() { return 2; }
constexpr uint32_t ActiveMixedPackedCoefficientWords() { return 3; }
constexpr uint32_t ActiveMixedCoefficientResidue(uint32_t column) {
    return column % kHeavyCoefficientPeriod;
}
constexpr uint32_t ActiveMixedExtensionCoefficientResidue(uint32_t column) {
    return column % kHeavyCoefficientPeriod;
}
constexpr uint32_t ActiveMixedResidueBlockShift(uint32_t) { return 0; }
constexpr uint32_t ActiveMixedExtensionResidueBlockShift(uint32_t) { return 0; }
constexpr bool ActiveMixedResiduesRotated() { return false; }
constexpr bool ActiveMixedIndependentExtensionResidues() { return false; }
constexpr uint32_t ActiveMixedResidueSkew() { return 0; }
constexpr uint32_t ActiveMixedResidueSchedule() { return 0; }
constexpr uint32_t ActiveMixedResidueHashSeed() { return 0; }
constexpr uint32_t ActiveMixedCoefficientGeometry() { return 0; }

}  // namespace tessera_v2
