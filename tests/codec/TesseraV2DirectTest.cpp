// The direct precode encoding: parity blocks computed from the source blocks
// satisfy every equation of the system, for every heavy schedule and both
// coefficient families; the block encoder's direct mode hands the source
// blocks back; bad arguments are refused.
#include "codec/direct/TesseraV2Direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/direct/TesseraV2DirectInternal.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec_test_support.h"
#include "direct_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

using codec_test::RandomBytes;
using direct::HeavySchedule;
using direct_test::Columns;
using direct_test::KnownColumns;
using direct_test::ParamsOf;
using direct_test::ParityCount;
using direct_test::Shape;

// One case's inputs and output area, passed from Build to the tests. The system fixes which
// equations hold, source holds the N blocks back to back, and parity has room for D + B + H blocks
// of blockBytes each, in the order dense, binary, heavy. The buffers are owned here, so a
// DirectColumns view made from a Built must not outlive it.
struct Built {
    PrecodeSystem system;
    std::vector<uint8_t> source;
    std::vector<uint8_t> parity;
    uint32_t blockBytes = 0;
};

// Leaves the parity area filled with 0xA5 and not computed; the caller runs the encoder under test
// on it. The filler is nonzero, so a computation that XORs into the area without first setting it
// gives wrong parity. EXPECT_TRUE does not stop the test here, because a function that returns a
// value cannot use ASSERT.
Built Build(const Shape& shape, uint32_t blockBytes, uint64_t seed = 1) {
    Built built;
    EXPECT_TRUE(BuildPrecodeSystem(ParamsOf(shape), built.system)) << shape.blockCount;
    built.blockBytes = blockBytes;
    built.source = RandomBytes(uint64_t{shape.blockCount} * blockBytes, seed);
    built.parity.assign(uint64_t{ParityCount(built.system.params)} * blockBytes, 0xA5);
    return built;
}

// The first block count whose known columns N + D + B reach `target`
// (`below`: the last one that stays under it).
uint32_t BlockCountReaching(uint32_t target, Shape shape, bool below) {
    // Stays 0 when the very first count, 2, already reaches the target, so with `below` set a
    // result of 0 means that no count lies under it.
    uint32_t last = 0;
    // A plain scan asks KnownColumns about each count, so nothing here assumes how the number of
    // dense rows depends on N. The result is the first crossing, and the known columns may step
    // over the target by more than one.
    for (uint32_t n = 2; n < 65000; ++n) {
        shape.blockCount = n;
        if (KnownColumns(ParamsOf(shape)) >= target) return below ? last : n;
        last = n;
    }
    return 0;
}

// The label for SCOPED_TRACE, so that a failure deep in nested loops names its shape. The dense
// count is not part of it.
std::string Describe(const Shape& shape, uint32_t blockBytes) {
    return "N " + std::to_string(shape.blockCount) + " family " + std::to_string(shape.family) +
           " B " + std::to_string(shape.binaryCount) + " H " + std::to_string(shape.heavyCount) +
           " variant " + std::to_string(shape.seedVariant) + " S " + std::to_string(blockBytes);
}

// Shapes on both sides of two periods of known columns (where the per-column
// schedule gives way to the residue blocks), for the standard heavy count of
// each family, one heavy row, the widest period's opposite (H = 128), no
// binary or no heavy rows, 64 binary rows, the smallest N, and large N with
// dense degree 3.
std::vector<Shape> EquationShapes() {
    // Gives 17 shapes: five for each family, four for the two extreme heavy counts and three with
    // unusual row counts. ShapesCoverEveryScheduleChoice checks that the periods 244, 255 and 128
    // are met from both sides, so removing a shape here can fail that test too.
    std::vector<Shape> shapes;
    for (const uint32_t family : {0u, 1u}) {
        Shape shape;
        shape.family = family;
        for (const bool below : {true, false}) {
            // Two periods of 244 make 488 known columns. The pair is the last N with at most 487
            // of them and the first N with at least 488, which puts one shape on each side of the
            // switch.
            shape.blockCount = BlockCountReaching(2 * 244, shape, below);
            shapes.push_back(shape);
        }
        for (const uint32_t n : {30u, 10001u}) {
            shape.blockCount = n;
            shapes.push_back(shape);
        }
        // Two source blocks leave room for only a few binary rows of their
        // own column.
        Shape smallest = shape;
        // Copies the current shape so that the family carries over, while the reduced binary count
        // stays out of the shape the loop is working on.
        smallest.blockCount = 2;
        smallest.binaryCount = 2;
        shapes.push_back(smallest);
    }
    for (const uint32_t heavy : {1u, 128u}) {
        Shape shape;
        shape.heavyCount = heavy;
        for (const bool below : {true, false}) {
            // In this family the period is 256 minus the heavy count. One heavy row gives period
            // 255 and a boundary at 510 known columns; 128 heavy rows give period 128 and a
            // boundary at 256.
            shape.blockCount = BlockCountReaching(2 * (256 - heavy), shape, below);
            shapes.push_back(shape);
        }
    }
    struct RowCounts {
        uint32_t blockCount, binaryCount, heavyCount;
    };
    // Each entry starts from a fresh Shape, so the family and the other fields return to their
    // defaults. With 0 heavy rows the parity area ends in the binary blocks, and with 0 binary
    // rows the heavy blocks follow the dense ones directly.
    for (const RowCounts& counts :
         {RowCounts{700, 0, 12}, RowCounts{700, 12, 0}, RowCounts{300, 64, 12}}) {
        Shape shape;
        shape.blockCount = counts.blockCount;
        shape.binaryCount = counts.binaryCount;
        shape.heavyCount = counts.heavyCount;
        shapes.push_back(shape);
    }
    return shapes;
}

TEST(DirectPrecode, EveryEquationHoldsOverSourceAndParity) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (const Shape& shape : EquationShapes()) {
        // Both sizes are even because the mixed family refuses odd ones. Two bytes is the smallest
        // such size, and 34 leaves two bytes over after a 32-byte vector.
        for (const uint32_t blockBytes : {2u, 34u}) {
            SCOPED_TRACE(Describe(shape, blockBytes));
            // The block count serves as the seed, so shapes of different N get different source
            // data while a rerun gets the same bytes.
            Built built = Build(shape, blockBytes, shape.blockCount);
            PrecodeEncodeStats stats;
            ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), blockBytes,
                                             built.parity.data(), &stats));
            // Source first and parity after it gives one array indexed by column number: column N
            // is the first parity block. Both checks below read the columns in that numbering.
            Columns columns = direct_test::Join(built.source, built.parity, blockBytes);
            // An empty string means that every equation held; otherwise the text tells which one
            // broke, and the failure message shows it.
            EXPECT_EQ(direct_test::FirstBrokenEquation(built.system, columns), "");
            // The codec's own solution check agrees.
            EXPECT_TRUE(VerifyPrecodeSolution(built.system, PacketRowConfig{0, 3}, {},
                                              columns.bytes.data(), blockBytes));
            // And the check is not blind: one changed bit of the last
            // parity block breaks an equation.
            columns.bytes.back() ^= 1;
            EXPECT_NE(direct_test::FirstBrokenEquation(built.system, columns), "");
            EXPECT_GT(stats.denseBlockXors, 0u);
        }
    }
}

TEST(DirectPrecode, ShapesCoverEveryScheduleChoice) {
    // The schedule changes at two periods of known columns and at 64 MiB of
    // residue blocks; the equation shapes straddle the first boundary.
    struct Case {
        uint32_t known, period, blockBytes;
        HeavySchedule expected;
    };
    // The rows sit on the exact limits. 128 residue blocks of 524288 bytes are 64 MiB and still
    // fit the buffer, and one byte more per block moves to scratch. For period 244 the largest
    // size that fits is 0x4000000 / 244 = 275036. The row with 255 known columns and 1 MiB blocks
    // would need 128 MiB of residues and still expects PerColumn, so the column count decides
    // before the memory size does.
    const Case kCases[] = {
        {487, 244, 4096, HeavySchedule::PerColumn},
        {488, 244, 4096, HeavySchedule::ResidueBuffer},
        {255, 128, 1u << 20, HeavySchedule::PerColumn},
        {256, 128, 524288, HeavySchedule::ResidueBuffer},
        {256, 128, 524289, HeavySchedule::ResidueScratch},
        {60000, 244, 0x4000000 / 244, HeavySchedule::ResidueBuffer},
        {60000, 244, 0x4000000 / 244 + 1, HeavySchedule::ResidueScratch},
        {60000, 255, 0x7FFFFFFF, HeavySchedule::ResidueScratch},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(direct::ChooseHeavySchedule(c.known, c.period, c.blockBytes), c.expected)
            << c.known << " " << c.period << " " << c.blockBytes;
    }
    // Every period the equation shapes straddle is met from both sides.
    std::set<std::pair<uint32_t, HeavySchedule>> met;
    for (const Shape& shape : EquationShapes()) {
        // Without heavy rows there is no heavy schedule to choose, and 256 - 0 would enter a
        // period that no code uses.
        if (shape.heavyCount == 0) continue;
        // The mixed family has period 244 whatever its heavy count; the other family's period
        // shrinks as heavy rows are added.
        const uint32_t period = shape.family == 1 ? 244 : 256 - shape.heavyCount;
        // With 34-byte blocks even 255 residue blocks take just 8670 bytes, far below 64 MiB. The
        // choice here therefore depends on the known columns alone, and ResidueScratch cannot
        // appear in the set.
        met.insert(
            {period, direct::ChooseHeavySchedule(KnownColumns(ParamsOf(shape)), period, 34)});
    }
    for (const uint32_t period : {244u, 255u, 128u}) {
        EXPECT_TRUE(met.count({period, HeavySchedule::PerColumn})) << period;
        EXPECT_TRUE(met.count({period, HeavySchedule::ResidueBuffer})) << period;
    }
}

// The parity of one schedule, run phase by phase.
std::vector<uint8_t> ParityBySchedule(const Built& built, HeavySchedule schedule) {
    // The filler differs from the 0xA5 that Build uses, so a byte that neither this run nor the
    // reference run writes shows up as a difference.
    std::vector<uint8_t> parity(built.parity.size(), 0x5A);
    // The view borrows both buffers. The three phases write through it into the local parity
    // vector, which is returned afterwards.
    const direct::DirectColumns columns{built.source.data(), parity.data(), built.blockBytes,
                                        built.system.params.blockCount};
    PrecodeEncodeStats stats;
    // The order matters: the heavy rows run over the N + D + B known columns, so the dense and
    // binary parity must already be in place when ComputeHeavyValues starts.
    EXPECT_TRUE(direct::ComputeDenseValues(built.system, columns, stats));
    EXPECT_TRUE(direct::ComputeBinaryValues(built.system, columns, stats));
    EXPECT_TRUE(direct::ComputeHeavyValues(built.system, columns, schedule, stats));
    return parity;
}

TEST(DirectPrecode, AllThreeHeavySchedulesGiveTheSameParity) {
    ASSERT_EQ(gf256_init_(2), 0);
    // Fewer known columns than one period (empty residue classes), about
    // two periods, and many periods; both families.
    for (const uint32_t family : {0u, 1u}) {
        // With period 244, N = 40 leaves most residue classes without a column, and N = 3000 wraps
        // round more than twelve times, so that many columns share each class.
        for (const uint32_t n : {40u, 470u, 3000u}) {
            Shape shape;
            shape.family = family;
            shape.blockCount = n;
            SCOPED_TRACE(Describe(shape, 66));
            Built built = Build(shape, 66, n + family);
            // The reference comes from the public entry point, which takes no schedule argument.
            // At 66 bytes the residues need 244 * 66 = 16104 bytes, so ChooseHeavySchedule would
            // not pick ResidueScratch at this size; the loop below forces it, which tests it
            // without allocating 64 MiB.
            ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), 66,
                                             built.parity.data(), nullptr));
            for (const HeavySchedule schedule :
                 {HeavySchedule::PerColumn, HeavySchedule::ResidueBuffer,
                  HeavySchedule::ResidueScratch}) {
                EXPECT_EQ(ParityBySchedule(built, schedule), built.parity)
                    << static_cast<int>(schedule);
            }
        }
    }
}

TEST(DirectPrecode, EveryProcessorPathWritesThePortableBytes) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (const uint32_t family : {0u, 1u}) {
        Shape shape;
        shape.family = family;
        shape.blockCount = 900;
        // Not a multiple of any vector width, so every kernel's tail runs.
        const uint32_t blockBytes = 1002;
        Built built = Build(shape, blockBytes, 77);
        std::vector<uint8_t> portable;
        // The callback runs once for each processor path. An ASSERT inside the lambda returns from
        // the lambda alone, so a failing path does not keep the others from running.
        codec_test::ForEachProcessorPath([&](const char* path) {
            SCOPED_TRACE(path);
            std::vector<uint8_t> parity(built.parity.size(), 0);
            ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), blockBytes,
                                             parity.data(), nullptr));
            // The first path that succeeds supplies the reference bytes, and each later one is
            // compared with it. The vector is declared inside the family loop, so a family is
            // never compared with the other's parity.
            if (portable.empty()) {
                portable = parity;
            } else {
                EXPECT_EQ(parity, portable) << "family " << family;
            }
        });
    }
}

TEST(DirectPrecode, OneDenseRowHoldsTheXorOfAllSourceBlocks) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 25;
    // With a single dense row each source block must fall into that row, so its value can be
    // worked out by hand without using the precode code.
    shape.denseCount = 1;
    const uint32_t blockBytes = 24;
    Built built = Build(shape, blockBytes, 3);
    ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), blockBytes,
                                     built.parity.data(), nullptr));
    std::vector<uint8_t> expected(blockBytes, 0);
    // The remainder gives a byte's offset within its block, so one pass folds all 25 blocks
    // together: with 24-byte blocks, byte 50 is offset 2 of block 2.
    for (size_t i = 0; i < built.source.size(); ++i) expected[i % blockBytes] ^= built.source[i];
    // The dense block comes first in the parity area, so the first blockBytes bytes are the value
    // to compare.
    EXPECT_EQ(std::vector<uint8_t>(built.parity.begin(), built.parity.begin() + blockBytes),
              expected);
}

TEST(DirectPrecode, RefusesArgumentsAndSystemsItCannotEncode) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape certifiedShape;
    certifiedShape.blockCount = 60;
    Shape mixedShape = certifiedShape;
    mixedShape.family = 1;
    const Built certified = Build(certifiedShape, 16);
    const Built mixed = Build(mixedShape, 16);
    // The copy differs from the accepted system in this one flag, so a refusal can come from
    // nothing else.
    PrecodeSystem hashed = certified.system;
    hashed.params.hashedHeavy = 1;
    // One binary row fewer than params.binaryCount promises: the rows and the counts now
    // contradict each other.
    PrecodeSystem missingRow = certified.system;
    missingRow.binaryRows.pop_back();

    struct Case {
        const char* name;
        const PrecodeSystem* system;
        bool nullSource, nullParity;
        uint32_t blockBytes;
    };
    // Each row spoils one argument and keeps the others valid. 0x80000000 is the smallest value
    // that turns negative as a signed 32-bit number. The mixed system may be given the certified
    // source, because both shapes have 60 blocks and 15 bytes per block is less than the 16
    // allocated.
    const Case kCases[] = {
        {"null source", &certified.system, true, false, 16},
        {"null parity", &certified.system, false, true, 16},
        {"block size 0", &certified.system, false, false, 0},
        {"negative block size", &certified.system, false, false, 0x80000000u},
        {"mixed family, odd block size", &mixed.system, false, false, 15},
        {"hashed heavy coefficients", &hashed, false, false, 16},
        {"malformed system", &missingRow, false, false, 16},
    };
    std::vector<uint8_t> parity(certified.parity.size() * 2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PrecodeEncodeStats stats;
        // Set to a value that no refused call should leave behind: the 0 expected below shows that
        // a refusal also resets the statistics.
        stats.denseBlockXors = 99;
        EXPECT_FALSE(
            ComputePrecodeValues(*c.system, c.nullSource ? nullptr : certified.source.data(),
                                 c.blockBytes, c.nullParity ? nullptr : parity.data(), &stats));
        EXPECT_EQ(stats.denseBlockXors, 0u);
    }
    std::vector<uint8_t> evenParity(mixed.parity.size());
    // The counterpart to the odd-size case: the same mixed system is accepted at 16 bytes, so it
    // was the odd size that caused the refusal above.
    EXPECT_TRUE(
        ComputePrecodeValues(mixed.system, mixed.source.data(), 16, evenParity.data(), nullptr));
}

TEST(DirectRecoveryBlock, XorsTheListedColumnsAndRefusesOutOfRangeOnesUntouched) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 40;
    const uint32_t blockBytes = 20;
    Built built = Build(shape, blockBytes, 9);
    ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), blockBytes,
                                     built.parity.data(), nullptr));
    const Columns columns = direct_test::Join(built.source, built.parity, blockBytes);
    const uint32_t n = shape.blockCount;
    const uint32_t total = n + ParityCount(built.system.params);

    struct Case {
        const char* name;
        std::vector<uint32_t> list;
        bool accepted;
    };
    // In {3, 5, 3} column 3 cancels and the result equals column 5, yet the term count is 3, since
    // it counts list entries and not distinct columns. {0, total} puts a valid column before the
    // bad one, so an implementation that checked each entry while XORing would already have
    // changed the destination.
    const Case kCases[] = {
        {"empty list: zero block", {}, true},
        {"one source column", {7}, true},
        {"last source, first and last parity", {n - 1, n, total - 1}, true},
        {"a repeated column cancels", {3, 5, 3}, true},
        {"one past the last column", {0, total}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> expected(blockBytes, 0);
        for (const uint32_t column : c.list) {
            // Keeps the test itself from reading past the joined columns. The expected block is
            // not compared in refused cases, so leaving the column out does no harm.
            if (column >= total) continue;
            for (uint32_t i = 0; i < blockBytes; ++i) expected[i] ^= columns.Block(column)[i];
        }
        // The filler serves both outcomes: an accepted empty list must overwrite it with zeros,
        // and a refused list must leave all of it in place.
        std::vector<uint8_t> destination(blockBytes, 0xEE);
        uint64_t terms = 77;
        EXPECT_EQ(ComputeRecoveryBlock(built.system, built.source.data(), built.parity.data(),
                                       blockBytes, c.list, destination.data(), &terms),
                  c.accepted);
        if (c.accepted) {
            EXPECT_EQ(destination, expected);
            EXPECT_EQ(terms, c.list.size());
        } else {
            EXPECT_EQ(destination, std::vector<uint8_t>(blockBytes, 0xEE));
            EXPECT_EQ(terms, 0u);
        }
    }
    // Column 0 is a source block, yet a null parity pointer is still refused. ComputeEncodedBlock
    // is more lenient and accepts null parity for ids below N.
    std::vector<uint8_t> destination(blockBytes);
    EXPECT_FALSE(ComputeRecoveryBlock(built.system, built.source.data(), nullptr, blockBytes, {0},
                                      destination.data(), nullptr));
    EXPECT_FALSE(ComputeRecoveryBlock(built.system, built.source.data(), built.parity.data(), 0,
                                      {0}, destination.data(), nullptr));
}

TEST(DirectEncodedBlock, IdsBelowNAreTheSourceBlocks) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 33;
    const uint32_t blockBytes = 12;
    Built built = Build(shape, blockBytes, 4);
    ASSERT_TRUE(ComputePrecodeValues(built.system, built.source.data(), blockBytes,
                                     built.parity.data(), nullptr));
    const PeelingCodec codec = SelectPeelingCodec(shape.blockCount, blockBytes);
    // The first, a middle and the last source id; 32 is the highest id that must still be answered
    // from the source and not from a recovery row.
    for (const uint32_t id : {0u, 17u, shape.blockCount - 1}) {
        std::vector<uint8_t> block(blockBytes);
        uint64_t terms = 0;
        // The parity area is not needed for a source block.
        ASSERT_TRUE(ComputeEncodedBlock(built.system, codec, 0x1234, 4, built.source.data(),
                                        nullptr, blockBytes, id, block.data(), &terms));
        // A source block counts as one term, the block itself. The row seed 0x1234 and mix count 4
        // have no influence on the bytes of these ids.
        EXPECT_EQ(terms, 1u);
        EXPECT_EQ(0, std::memcmp(block.data(), built.source.data() + uint64_t{id} * blockBytes,
                                 blockBytes));
    }
    std::vector<uint8_t> block(blockBytes);
    // The accepted call with one pointer taken away each time: first no source, then no
    // destination.
    EXPECT_FALSE(ComputeEncodedBlock(built.system, codec, 0x1234, 4, nullptr, nullptr, blockBytes,
                                     0, block.data(), nullptr));
    EXPECT_FALSE(ComputeEncodedBlock(built.system, codec, 0x1234, 4, built.source.data(), nullptr,
                                     blockBytes, 0, nullptr, nullptr));
}

TEST(DirectEncodedBlock, RecoveryIdsCombineTheirRecoveryRow) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 300;
    const uint32_t blockBytes = 16;
    Built built = Build(shape, blockBytes, 8);
    const uint32_t n = shape.blockCount;
    const uint32_t extra = ParityCount(built.system.params);
    const PeelingCodec codec = SelectPeelingCodec(n, blockBytes);
    const uint64_t rowSeed = 0xC0FFEE;
    const uint32_t mixCount = 3;
    // An empty row would make the comparisons below meaningless, so the parameters are checked
    // before an encoder is built from them.
    ASSERT_FALSE(direct::DirectRecoveryRow(codec, n, extra, 0, mixCount, rowSeed).empty());
    PrecodeEncoder encoder;
    // The encoder computes its own parity from the source. built.parity keeps its filler in this
    // test and must not be used as a column here.
    ASSERT_EQ(encoder.InitializeResult(built.system, codec, rowSeed, mixCount, built.source.data(),
                                       blockBytes),
              Tessera_Success);
    const Columns columns = direct_test::Join(
        built.source,
        std::vector<uint8_t>(encoder.ParityBlocks(),
                             encoder.ParityBlocks() + uint64_t{extra} * blockBytes),
        blockBytes);
    for (uint32_t k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        // Rows are numbered from 0 by recovery index, while the encoding calls take block ids: k =
        // 5 belongs to id 305 when N is 300.
        const std::vector<uint32_t> row =
            direct::DirectRecoveryRow(codec, n, extra, k, mixCount, rowSeed);
        ASSERT_FALSE(row.empty());
        std::vector<uint8_t> expected(blockBytes, 0);
        for (const uint32_t c : row) {
            // Must come before the block is read, since an index past the last parity column would
            // run off the joined array.
            ASSERT_LT(c, n + extra);
            for (uint32_t i = 0; i < blockBytes; ++i) expected[i] ^= columns.Block(c)[i];
        }
        std::vector<uint8_t> block(blockBytes, 0xEE);
        uint64_t terms = 0;
        ASSERT_TRUE(ComputeEncodedBlock(built.system, codec, rowSeed, mixCount, built.source.data(),
                                        encoder.ParityBlocks(), blockBytes, n + k, block.data(),
                                        &terms));
        EXPECT_EQ(block, expected);
        EXPECT_EQ(terms, row.size());
        // Refilled because the block already holds the right answer from the call above; without
        // this an EncodeResult that wrote nothing would pass.
        std::fill(block.begin(), block.end(), 0xEE);
        ASSERT_EQ(encoder.EncodeResult(n + k, block.data(), &terms), Tessera_Success);
        EXPECT_EQ(block, expected);
        EXPECT_EQ(terms, row.size());
    }
}

}  // namespace
}  // namespace tessera_v2
