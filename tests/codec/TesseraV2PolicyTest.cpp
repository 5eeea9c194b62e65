// Peel policy selection and the degree-distribution presets.

#include "codec/precode/TesseraV2Policy.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera_v2 {
namespace {

// Each row is one block count and block size with the policy expected for it. The expectations are
// written as literals, not worked out from the thresholds, so moving a boundary in the selector
// fails here.
TEST(SelectPeelPolicy, PresetByByteClassAndCountBand) {
    struct Case {
        uint32_t blockCount;
        uint32_t blockBytes;
        PeelStructure structure;
        BlockByteClass byteClass;
        BlockCountBand countBand;
    };
    // The rows sit on both sides of the edges. 12287 bytes is still small and 12288 is medium;
    // 327679 is medium and 327680 is large. Counts of 1000, 3200 and 12000 belong to the lower
    // band, while 1001, 3201 and 12001 open the next one. The last two rows probe tiny input and
    // the largest 32-bit block size.
    const Case kCases[] = {
        {1000, 12287, PeelStructure::robust_d1_001_d2_012, BlockByteClass::small,
         BlockCountBand::n_le_1000},
        {1001, 12288, PeelStructure::lt_m1_c32, BlockByteClass::medium,
         BlockCountBand::n_le_3200},
        {3201, 4096, PeelStructure::robust_d1_001_d2_003, BlockByteClass::small,
         BlockCountBand::n_le_12000},
        {12001, 1024, PeelStructure::lt_m2_c96, BlockByteClass::small,
         BlockCountBand::n_gt_12000},
        {12001, 327679, PeelStructure::rs_c001_d50_c128, BlockByteClass::medium,
         BlockCountBand::n_gt_12000},
        {12001, 327680, PeelStructure::rs_c003_d10_c128, BlockByteClass::large,
         BlockCountBand::n_gt_12000},
        {12000, 1000000, PeelStructure::lt_m1_c64, BlockByteClass::large,
         BlockCountBand::n_le_12000},
        {3200, 327680, PeelStructure::lt_m1_c32, BlockByteClass::large,
         BlockCountBand::n_le_3200},
        {2, 1, PeelStructure::robust_d1_001_d2_012, BlockByteClass::small,
         BlockCountBand::n_le_1000},
        {64000, 0xFFFFFFFF, PeelStructure::rs_c003_d10_c128, BlockByteClass::large,
         BlockCountBand::n_gt_12000},
    };
    for (const Case& c : kCases) {
        // The checks below are shared by every row, so without the trace a failure would not tell
        // which pair of sizes caused it.
        SCOPED_TRACE(std::to_string(c.blockCount) + " x " + std::to_string(c.blockBytes));
        const PeelPolicy policy = SelectPeelPolicy(c.blockCount, c.blockBytes);
        EXPECT_EQ(policy.version, 1u);
        EXPECT_EQ(policy.structure, c.structure);
        EXPECT_EQ(policy.byteClass, c.byteClass);
        EXPECT_EQ(policy.countBand, c.countBand);
        // The solver and topK are the same for every row; the sizes steer the structure, not the
        // solver.
        EXPECT_EQ(policy.codec.solver, PeelSolver::ks_bmax_top16);
        EXPECT_EQ(policy.codec.structure, c.structure);
        EXPECT_EQ(policy.codec.topK, 16);
        // The shortcut must agree with the codec inside the full policy, or two callers with the
        // same sizes would work with different degree distributions.
        const PeelingCodec codec = SelectPeelingCodec(c.blockCount, c.blockBytes);
        EXPECT_EQ(codec.structure, c.structure);
        EXPECT_EQ(codec.c, policy.codec.c);
    }
}

TEST(MakePeelingCodec, PresetTable) {
    struct Case {
        // Held as a plain number so that the table can also carry values that have no enumerator.
        uint32_t structure;
        uint32_t expectedStructure;
        DegreeFamily family;
        uint16_t m, c;
        double d1, d2, solitonC, solitonDelta;
    };
    // Which of the last four columns are set depends on the family: lt rows leave them all 0,
    // robust_d1_d2 sets d1 and d2, and robust_soliton sets solitonC and solitonDelta.
    const Case kCases[] = {
        {0, 0, DegreeFamily::lt, 1, 16, 0, 0, 0, 0},
        {1, 1, DegreeFamily::lt, 1, 32, 0, 0, 0, 0},
        {2, 2, DegreeFamily::lt, 1, 64, 0, 0, 0, 0},
        {3, 3, DegreeFamily::lt, 2, 96, 0, 0, 0, 0},
        {4, 4, DegreeFamily::robust_d1_d2, 1, 64, 0.01, 0.03, 0, 0},
        {5, 5, DegreeFamily::robust_d1_d2, 1, 64, 0.01, 0.12, 0, 0},
        {6, 6, DegreeFamily::robust_soliton, 1, 128, 0, 0, 0.01, 0.5},
        {7, 7, DegreeFamily::robust_soliton, 1, 128, 0, 0, 0.03, 0.1},
        // Out of range: the preset of structure 1.
        {8, 1, DegreeFamily::lt, 1, 32, 0, 0, 0, 0},
        {0xFFFFFFFF, 1, DegreeFamily::lt, 1, 32, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("structure " + std::to_string(c.structure));
        // Both solvers run through each preset to show that the solver changes topK and leaves the
        // distribution alone.
        for (PeelSolver solver : {PeelSolver::rqcc_lowref, PeelSolver::ks_bmax_top16}) {
            const PeelingCodec codec = MakePeelingCodec(static_cast<PeelStructure>(c.structure), solver);
            EXPECT_EQ(codec.solver, solver);
            // The codec reports the structure it really used, not the one asked for: 8 goes in and
            // 1 comes out.
            EXPECT_EQ(static_cast<uint32_t>(codec.structure), c.expectedStructure);
            EXPECT_EQ(codec.family, c.family);
            EXPECT_EQ(codec.m, c.m);
            EXPECT_EQ(codec.c, c.c);
            EXPECT_EQ(codec.topK, solver == PeelSolver::ks_bmax_top16 ? 16 : 0);
            // EXPECT_EQ compares doubles exactly, so a preset computed as 0.1 * 0.1 instead of
            // written as 0.01 would fail.
            EXPECT_EQ(codec.d1Probability, c.d1);
            EXPECT_EQ(codec.d2Probability, c.d2);
            EXPECT_EQ(codec.solitonC, c.solitonC);
            EXPECT_EQ(codec.solitonDelta, c.solitonDelta);
            EXPECT_EQ(codec.enabled, 1);
            EXPECT_EQ(codec.v1RowWeight, 0);
        }
    }
}

TEST(PeelPolicyNames, EveryEnumeratorAndUnknown) {
    EXPECT_STREQ(ToString(PeelSolver::rqcc_lowref), "rqcc_lowref");
    EXPECT_STREQ(ToString(PeelSolver::ks_bmax_top16), "ks_bmax_top16");
    EXPECT_STREQ(ToString(static_cast<PeelSolver>(2)), "unknown");

    // The index is the enumerator's numeric value, so this array ties names to numbers. Name 4
    // must be robust_d1_001_d2_003, which is also preset 4 in the table above with 0.01 and 0.03;
    // reordering the enum breaks both tests.
    const char* const kStructures[] = {
        "lt_m1_c16", "lt_m1_c32", "lt_m1_c64", "lt_m2_c96", "robust_d1_001_d2_003",
        "robust_d1_001_d2_012", "rs_c001_d50_c128", "rs_c003_d10_c128"};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(ToString(static_cast<PeelStructure>(i)), kStructures[i]);
    }
    EXPECT_STREQ(ToString(static_cast<PeelStructure>(8)), "unknown");

    EXPECT_STREQ(ToString(BlockByteClass::small), "small");
    EXPECT_STREQ(ToString(BlockByteClass::medium), "medium");
    EXPECT_STREQ(ToString(BlockByteClass::large), "large");
    EXPECT_STREQ(ToString(static_cast<BlockByteClass>(3)), "unknown");

    EXPECT_STREQ(ToString(BlockCountBand::n_le_1000), "n_le_1000");
    EXPECT_STREQ(ToString(BlockCountBand::n_le_3200), "n_le_3200");
    EXPECT_STREQ(ToString(BlockCountBand::n_le_12000), "n_le_12000");
    EXPECT_STREQ(ToString(BlockCountBand::n_gt_12000), "n_gt_12000");
    EXPECT_STREQ(ToString(static_cast<BlockCountBand>(4)), "unknown");

    EXPECT_STREQ(ToString(DegreeFamily::lt), "lt");
    EXPECT_STREQ(ToString(DegreeFamily::robust_d1_d2), "robust_d1_d2");
    EXPECT_STREQ(ToString(DegreeFamily::robust_soliton), "robust_soliton");
    EXPECT_STREQ(ToString(static_cast<DegreeFamily>(3)), "unknown");
    // Read as a signed 32-bit number this is -1, which would slip through a check such as value <
    // 3 and index in front of a name table.
    EXPECT_STREQ(ToString(static_cast<DegreeFamily>(0xFFFFFFFF)), "unknown");
}

}  // namespace
}  // namespace tessera_v2
