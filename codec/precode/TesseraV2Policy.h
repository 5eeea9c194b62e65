// Peel policy: the degree-distribution preset (PeelingCodec) that a V2 code of
// a given block count and block size uses, with the classification of both
// dimensions that selects it.
//
// The chosen preset enters every seed of the code (MatrixSeedFromProfile), so
// the selection is part of the recovery data format. Everything here is a pure
// function of its arguments; any thread may call it. The ToString texts are
// for logs and tests, never shown to users.

#pragma once

#include <cstdint>

namespace tessera_v2 {

enum class PeelSolver : uint32_t {
    rqcc_lowref = 0,
    ks_bmax_top16 = 1,
};

enum class PeelStructure : uint32_t {
    lt_m1_c16 = 0,
    lt_m1_c32 = 1,
    lt_m1_c64 = 2,
    lt_m2_c96 = 3,
    robust_d1_001_d2_003 = 4,
    robust_d1_001_d2_012 = 5,
    rs_c001_d50_c128 = 6,
    rs_c003_d10_c128 = 7,
};

enum class BlockByteClass : uint32_t {
    small = 0,
    medium = 1,
    large = 2,
};

enum class BlockCountBand : uint32_t {
    n_le_1000 = 0,
    n_le_3200 = 1,
    n_le_12000 = 2,
    n_gt_12000 = 3,
};

enum class DegreeFamily : uint32_t {
    lt = 0,
    robust_d1_d2 = 1,
    robust_soliton = 2,
};

// A degree-distribution preset of the peeling codec. A zero record is "no
// preset"; MakePeelingCodec gives the real ones.
struct PeelingCodec {
    PeelSolver solver = PeelSolver::rqcc_lowref;
    PeelStructure structure = PeelStructure::lt_m1_c16;
    DegreeFamily family = DegreeFamily::lt;
    uint16_t m = 0;
    uint16_t c = 0;
    uint16_t topK = 0;             // 16 with ks_bmax_top16, else 0
    double d1Probability = 0;      // robust_d1_d2 only
    double d2Probability = 0;      // robust_d1_d2 only
    double solitonC = 0;           // robust_soliton only
    double solitonDelta = 0;       // robust_soliton only
    uint8_t enabled = 0;
    // 1: the peeling codec's rows take their degree from the first-generation
    // row weight instead of the family's table. Every preset sets 0.
    uint8_t v1RowWeight = 0;
};

struct PeelPolicy {
    uint32_t version = 0;  // 1 in every selected policy
    PeelStructure structure = PeelStructure::lt_m1_c16;
    BlockByteClass byteClass = BlockByteClass::small;
    BlockCountBand countBand = BlockCountBand::n_le_1000;
    PeelingCodec codec;
};

// Below 12288 bytes small, below 327680 medium, otherwise large.
BlockByteClass ClassifyBlockBytes(uint32_t blockBytes) noexcept;

// Up to 1000 blocks, up to 3200, up to 12000, or more.
BlockCountBand ClassifyBlockCount(uint32_t blockCount) noexcept;

// The preset of a structure with the given solver. A structure value above 7
// gives the preset of lt_m1_c32.
PeelingCodec MakePeelingCodec(PeelStructure structure, PeelSolver solver) noexcept;

// The policy for blockCount blocks of blockBytes bytes (always ks_bmax_top16).
PeelPolicy SelectPeelPolicy(uint32_t blockCount, uint32_t blockBytes) noexcept;

// The codec of SelectPeelPolicy(blockCount, blockBytes).
PeelingCodec SelectPeelingCodec(uint32_t blockCount, uint32_t blockBytes) noexcept;

// The enumerators' names; "unknown" for any other value.
const char* ToString(PeelSolver value) noexcept;
const char* ToString(PeelStructure value) noexcept;
const char* ToString(BlockByteClass value) noexcept;
const char* ToString(BlockCountBand value) noexcept;
const char* ToString(DegreeFamily value) noexcept;

}  // namespace tessera_v2
