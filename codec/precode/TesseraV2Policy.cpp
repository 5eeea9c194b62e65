/*
 * Turns a block count and block size into a degree-distribution preset by two constant table
 * lookups. The classifiers reduce the sizes to small enum values, which index kPolicyStructures;
 * the structure found there indexes kStructurePresets, whose row MakePeelingCodec copies into the
 * result. Enumerator values serve directly as array indices throughout, the name tables included,
 * so reordering an enum or a table row changes which preset a code gets. No state is kept between
 * calls.
 */
#include "codec/precode/TesseraV2Policy.h"

#include <cstddef>
#include <iterator>

namespace tessera_v2 {

namespace {

struct StructurePreset {
    DegreeFamily family;
    uint16_t m;
    uint16_t c;
    double d1Probability;
    double d2Probability;
    double solitonC;
    double solitonDelta;
};

// Indexed by PeelStructure.
constexpr StructurePreset kStructurePresets[] = {
    {DegreeFamily::lt, 1, 16, 0, 0, 0, 0},
    {DegreeFamily::lt, 1, 32, 0, 0, 0, 0},
    {DegreeFamily::lt, 1, 64, 0, 0, 0, 0},
    {DegreeFamily::lt, 2, 96, 0, 0, 0, 0},
    {DegreeFamily::robust_d1_d2, 1, 64, 0.01, 0.03, 0, 0},
    {DegreeFamily::robust_d1_d2, 1, 64, 0.01, 0.12, 0, 0},
    {DegreeFamily::robust_soliton, 1, 128, 0, 0, 0.01, 0.5},
    {DegreeFamily::robust_soliton, 1, 128, 0, 0, 0.03, 0.1},
};

// Structure by [byte class][count band].
constexpr PeelStructure kPolicyStructures[3][4] = {
    {PeelStructure::robust_d1_001_d2_012, PeelStructure::lt_m1_c32,
     PeelStructure::robust_d1_001_d2_003, PeelStructure::lt_m2_c96},
    {PeelStructure::lt_m1_c16, PeelStructure::lt_m1_c32, PeelStructure::lt_m1_c64,
     PeelStructure::rs_c001_d50_c128},
    {PeelStructure::lt_m1_c16, PeelStructure::lt_m1_c32, PeelStructure::lt_m1_c64,
     PeelStructure::rs_c003_d10_c128},
};

// Taking the array by reference lets Count be deduced, so the bound follows the table's real
// length. An enumerator added without a name yields "unknown" rather than a read past the end.
template <typename Enum, size_t Count>
const char* NameOf(Enum value, const char* const (&names)[Count]) {
    const auto index = static_cast<uint32_t>(value);
    return index < Count ? names[index] : "unknown";
}

}  // namespace

// The limits are exclusive: 12287 is small, 12288 is medium and 327680 is already large. Zero
// counts as small.
BlockByteClass ClassifyBlockBytes(uint32_t blockBytes) noexcept {
    if (blockBytes < 12288) {
        return BlockByteClass::small;
    }
    if (blockBytes < 327680) {
        return BlockByteClass::medium;
    }
    return BlockByteClass::large;
}

// Unlike the byte limits, these are inclusive: 1000 stays in the first band and 1001 moves to the
// second.
BlockCountBand ClassifyBlockCount(uint32_t blockCount) noexcept {
    if (blockCount <= 1000) {
        return BlockCountBand::n_le_1000;
    }
    if (blockCount <= 3200) {
        return BlockCountBand::n_le_3200;
    }
    if (blockCount <= 12000) {
        return BlockCountBand::n_le_12000;
    }
    return BlockCountBand::n_gt_12000;
}

PeelingCodec MakePeelingCodec(PeelStructure structure, PeelSolver solver) noexcept {
    // The replacement happens before the lookup, so codec.structure also reports lt_m1_c32 and not
    // the value passed in.
    if (static_cast<uint32_t>(structure) >= std::size(kStructurePresets)) {
        structure = PeelStructure::lt_m1_c32;
    }
    const StructurePreset& preset = kStructurePresets[static_cast<uint32_t>(structure)];
    PeelingCodec codec;
    codec.solver = solver;
    codec.structure = structure;
    codec.family = preset.family;
    codec.m = preset.m;
    codec.c = preset.c;
    // Depends on the solver alone; the preset table has no say in it.
    codec.topK = solver == PeelSolver::ks_bmax_top16 ? 16 : 0;
    codec.d1Probability = preset.d1Probability;
    codec.d2Probability = preset.d2Probability;
    codec.solitonC = preset.solitonC;
    codec.solitonDelta = preset.solitonDelta;
    codec.enabled = 1;
    codec.v1RowWeight = 0;
    return codec;
}

PeelPolicy SelectPeelPolicy(uint32_t blockCount, uint32_t blockBytes) noexcept {
    PeelPolicy policy;
    policy.version = 1;
    policy.byteClass = ClassifyBlockBytes(blockBytes);
    policy.countBand = ClassifyBlockCount(blockCount);
    // Needs no range check, because the classifiers return only 0..2 and 0..3. For example, 2000
    // blocks of 4096 bytes give [0][1], lt_m1_c32, and so the preset with m 1 and c 32.
    policy.structure = kPolicyStructures[static_cast<uint32_t>(policy.byteClass)]
                                        [static_cast<uint32_t>(policy.countBand)];
    policy.codec = MakePeelingCodec(policy.structure, PeelSolver::ks_bmax_top16);
    return policy;
}

PeelingCodec SelectPeelingCodec(uint32_t blockCount, uint32_t blockBytes) noexcept {
    return SelectPeelPolicy(blockCount, blockBytes).codec;
}

const char* ToString(PeelSolver value) noexcept {
    static constexpr const char* kNames[] = {"rqcc_lowref", "ks_bmax_top16"};
    return NameOf(value, kNames);
}

const char* ToString(PeelStructure value) noexcept {
    // Names are found by position, so they must stand in the order of the enumerator values.
    static constexpr const char* kNames[] = {
        "lt_m1_c16", "lt_m1_c32", "lt_m1_c64", "lt_m2_c96", "robust_d1_001_d2_003",
        "robust_d1_001_d2_012", "rs_c001_d50_c128", "rs_c003_d10_c128"};
    return NameOf(value, kNames);
}

const char* ToString(BlockByteClass value) noexcept {
    static constexpr const char* kNames[] = {"small", "medium", "large"};
    return NameOf(value, kNames);
}

const char* ToString(BlockCountBand value) noexcept {
    static constexpr const char* kNames[] = {"n_le_1000", "n_le_3200", "n_le_12000", "n_gt_12000"};
    return NameOf(value, kNames);
}

const char* ToString(DegreeFamily value) noexcept {
    static constexpr const char* kNames[] = {"lt", "robust_d1_d2", "robust_soliton"};
    return NameOf(value, kNames);
}

}  // namespace tessera_v2
