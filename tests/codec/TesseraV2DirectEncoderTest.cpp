// The binary corner's invertibility against a rank computed here, and the
// block encoder's direct mode: its initialisation results, what it keeps,
// and the source blocks it hands back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/direct/TesseraV2Direct.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec_test_support.h"
#include "direct_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

using codec_test::RandomBytes;
using direct_test::ParamsOf;
using direct_test::ParityCount;
using direct_test::Shape;

// Rank over GF(2) of the binary rows restricted to the binary columns, by
// elimination that takes the last row holding a column as its pivot.
uint32_t BinaryCornerRank(const PrecodeSystem& system) {
    const PrecodeParams& params = system.params;
    const uint32_t b = params.binaryCount;
    // Columns are numbered source, dense, then binary, so the corner starts here and column first
    // + 2 becomes corner column 2. Lower columns are dropped. Binary rows must not name a column
    // at or past first + b, as it would index outside the row.
    const uint32_t first = params.blockCount + params.denseCount;
    std::vector<std::vector<bool>> rows(b, std::vector<bool>(b, false));
    for (uint32_t r = 0; r < b; ++r) {
        for (const uint32_t c : system.binaryRows[r]) {
            if (c >= first) rows[r][c - first] = true;
        }
    }
    uint32_t rank = 0;
    for (uint32_t column = 0; column < b; ++column) {
        // The scan starts at rank because rows above it already serve as pivots. Which candidate
        // is taken does not change the rank.
        int pivot = -1;
        for (uint32_t r = rank; r < b; ++r) {
            if (rows[r][column]) pivot = static_cast<int>(r);
        }
        // A column without a pivot leaves rank as it is, so the same row position is tried for the
        // next column. Two rows 11 and 11 show it: the first column clears one of them to 00, the
        // second finds no pivot, and the rank is 1 out of 2.
        if (pivot < 0) continue;
        std::swap(rows[rank], rows[pivot]);
        for (uint32_t r = 0; r < b; ++r) {
            if (r == rank || !rows[r][column]) continue;
            // Unequal bools give true, which is addition over GF(2): two ones cancel.
            for (uint32_t j = 0; j < b; ++j) rows[r][j] = rows[r][j] != rows[rank][j];
        }
        ++rank;
    }
    return rank;
}

// Two variants, three block counts and 48 seeds give 288 systems. For each one the independent
// rank, the invertibility check, the parity computation and the encoder must agree.
TEST(DirectCorner, InvertibleExactlyWhenTheBinaryCornerHasFullRank) {
    ASSERT_EQ(gf256_init_(2), 0);
    const uint32_t blockBytes = 4;
    uint32_t invertible = 0, singular = 0;
    for (const uint8_t variant : {uint8_t{0}, uint8_t{1}}) {
        for (const uint32_t n : {12u, 40u, 300u}) {
            for (uint64_t seed = 0; seed < 48; ++seed) {
                Shape shape;
                shape.blockCount = n;
                shape.seedVariant = variant;
                shape.matrixSeed = seed;
                PrecodeSystem system;
                ASSERT_TRUE(BuildPrecodeSystem(ParamsOf(shape), system));
                const bool fullRank = BinaryCornerRank(system) == system.params.binaryCount;
                SCOPED_TRACE("variant " + std::to_string(variant) + " N " + std::to_string(n) +
                             " seed " + std::to_string(seed));
                ASSERT_EQ(DenseCornerInvertible(system), fullRank);
                (fullRank ? invertible : singular)++;

                // The corner decides whether the parity can be computed at
                // all (the heavy part of the certified family never fails).
                const std::vector<uint8_t> source = RandomBytes(uint64_t{n} * blockBytes, seed);
                // The widening to 64 bits comes before the multiplication, so the byte count can't
                // wrap in 32 bits.
                std::vector<uint8_t> parity(uint64_t{ParityCount(system.params)} * blockBytes);
                EXPECT_EQ(ComputePrecodeValues(system, source.data(), blockBytes, parity.data(),
                                               nullptr),
                          fullRank);
                PrecodeEncoder encoder;
                // A singular corner has to be reported as BadDenseSeed, which tells it apart from
                // the InvalidInput given for bad arguments or a malformed system.
                EXPECT_EQ(encoder.InitializeResult(system, PeelingCodec{}, 1, 2, source.data(),
                                                   blockBytes),
                          fullRank ? Tessera_Success : Tessera_BadDenseSeed);
            }
        }
    }
    // The sweep reaches both answers.
    EXPECT_GT(invertible, 0u);
    // Without both counts above zero, a check that always gave the same answer could pass the
    // whole sweep.
    EXPECT_GT(singular, 0u);
}

TEST(DirectCorner, MalformedSystemIsNotInvertibleAndNoBinaryRowsIs) {
    Shape shape;
    shape.blockCount = 50;
    PrecodeSystem system;
    ASSERT_TRUE(BuildPrecodeSystem(ParamsOf(shape), system));
    // The complete system is known to be invertible, so the refusal below can only come from the
    // row that was removed.
    ASSERT_TRUE(DenseCornerInvertible(system));
    PrecodeSystem missingRow = system;
    missingRow.binaryRows.pop_back();
    EXPECT_FALSE(DenseCornerInvertible(missingRow));
    // With no binary rows the corner is an empty matrix. Its rank 0 equals its size 0, so it
    // counts as invertible.
    shape.binaryCount = 0;
    PrecodeSystem noBinary;
    ASSERT_TRUE(BuildPrecodeSystem(ParamsOf(shape), noBinary));
    EXPECT_TRUE(DenseCornerInvertible(noBinary));
}

// A system with matching random source data. The source is made of whole blocks, so no test using
// it has a short last block.
struct DirectMessage {
    PrecodeSystem system;
    std::vector<uint8_t> source;
    uint32_t blockBytes;

    DirectMessage(const Shape& shape, uint32_t bytes, uint64_t seed) : blockBytes(bytes) {
        // EXPECT is used because the fatal ASSERT macros return from the function and can't be
        // used in a constructor.
        EXPECT_TRUE(BuildPrecodeSystem(ParamsOf(shape), system));
        source = RandomBytes(uint64_t{shape.blockCount} * bytes, seed);
    }
};

TEST(DirectEncoder, KeepsTheSystemAndParityAndHandsBackTheSourceBlocks) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (const uint32_t family : {0u, 1u}) {
        SCOPED_TRACE(family);
        Shape shape;
        shape.family = family;
        shape.blockCount = 520;
        const DirectMessage message(shape, 64, 11 + family);
        std::vector<uint8_t> parity(uint64_t{ParityCount(message.system.params)} * 64);
        // This parity is the reference. The encoder below gets a codec selected for the size, and
        // its stored parity still has to match byte for byte.
        ASSERT_TRUE(ComputePrecodeValues(message.system, message.source.data(), 64, parity.data(),
                                         nullptr));

        const PeelingCodec codec = SelectPeelingCodec(shape.blockCount, 64);
        PrecodeEncoder encoder;
        ASSERT_EQ(encoder.InitializeResult(message.system, codec, 0xFEED, 3,
                                           message.source.data(), 64),
                  Tessera_Success);
        EXPECT_TRUE(encoder.IsInitialized());
        EXPECT_TRUE(encoder.HasCompleteSystem());
        // In direct mode there are no intermediate blocks to expose; the encoder holds parity
        // blocks, checked below.
        EXPECT_EQ(encoder.IntermediateBlocks(), nullptr);
        EXPECT_EQ(encoder.SourceBlockCount(), shape.blockCount);
        EXPECT_EQ(encoder.ParityBlockCount(), ParityCount(message.system.params));
        EXPECT_EQ(encoder.BlockBytes(), 64u);
        EXPECT_EQ(encoder.RecoveryRowSeed(), 0xFEEDu);
        EXPECT_EQ(encoder.RecoveryMixCount(), 3u);
        EXPECT_EQ(encoder.System().denseRows, message.system.denseRows);
        EXPECT_EQ(encoder.System().binaryRows, message.system.binaryRows);
        EXPECT_GT(encoder.EncodeStats().heavyMultiplyAdds, 0u);
        ASSERT_NE(encoder.ParityBlocks(), nullptr);
        EXPECT_EQ(0, std::memcmp(encoder.ParityBlocks(), parity.data(), parity.size()));

        // The first two blocks and the last one, id 519. A source id has to come back as an exact
        // copy and report one term, with no combining of blocks.
        for (const uint32_t id : {0u, 1u, shape.blockCount - 1}) {
            std::vector<uint8_t> block(64, 0);
            uint64_t terms = 0;
            ASSERT_EQ(encoder.EncodeResult(id, block.data(), &terms), Tessera_Success);
            EXPECT_EQ(terms, 1u);
            EXPECT_EQ(0, std::memcmp(block.data(), message.source.data() + uint64_t{id} * 64, 64));
            EXPECT_TRUE(encoder.Encode(id, block.data()));
        }
        // The 5 is a marker: a refused call must leave the caller's counter untouched.
        uint64_t terms = 5;
        EXPECT_EQ(encoder.EncodeResult(0, nullptr, &terms), Tessera_InvalidInput);
        EXPECT_EQ(terms, 5u);
    }
}

TEST(DirectEncoder, RefusalsLeaveTheEncoderAsItWas) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 40;
    const DirectMessage good(shape, 16, 1);
    Shape mixedShape = shape;
    mixedShape.family = 1;
    const DirectMessage mixed(mixedShape, 16, 2);
    PrecodeSystem malformed = good.system;
    // One dense row fewer than the parameters promise, which counts as malformed input and not as
    // an unlucky seed.
    malformed.denseRows.pop_back();
    PrecodeSystem hashed = good.system;
    hashed.params.hashedHeavy = 1;
    // A singular binary corner: the standard layout for a seed whose corner
    // lacks full rank.
    PrecodeSystem singular;
    // An empty binaryRows means that nothing has been found yet, so the loop stops at the first
    // singular system. The assertion after it fails if none of the 200 seeds gives one, since the
    // table row would otherwise test an empty system.
    for (uint64_t seed = 0; seed < 200 && singular.binaryRows.empty(); ++seed) {
        Shape candidate = shape;
        candidate.seedVariant = 0;
        candidate.matrixSeed = seed;
        PrecodeSystem system;
        ASSERT_TRUE(BuildPrecodeSystem(ParamsOf(candidate), system));
        if (!DenseCornerInvertible(system)) singular = system;
    }
    ASSERT_FALSE(singular.binaryRows.empty());

    struct Case {
        const char* name;
        const PrecodeSystem* system;
        const uint8_t* source;
        uint32_t blockBytes;
        TesseraResult_t expected;
    };
    // The systems and source buffers are locals that outlive this table of pointers. The mixed
    // source holds 40 blocks of 16 bytes, so the row with 15 bytes per block stays within it.
    const Case kCases[] = {
        {"null source", &good.system, nullptr, 16, Tessera_InvalidInput},
        {"block size 0", &good.system, good.source.data(), 0, Tessera_InvalidInput},
        {"negative block size", &good.system, good.source.data(), 0x80000000u,
         Tessera_InvalidInput},
        {"mixed family, odd block size", &mixed.system, mixed.source.data(), 15,
         Tessera_InvalidInput},
        {"malformed system", &malformed, good.source.data(), 16, Tessera_InvalidInput},
        {"singular binary corner", &singular, good.source.data(), 16, Tessera_BadDenseSeed},
        {"hashed heavy coefficients", &hashed, good.source.data(), 16, Tessera_BadDenseSeed},
    };
    PrecodeEncoder encoder;
    // The encoder starts with row seed 7 and mix count 2, and the refused calls pass 9 and 4. A
    // value stored before the checks are finished would therefore show up below.
    ASSERT_EQ(encoder.InitializeResult(good.system, PeelingCodec{}, 7, 2, good.source.data(), 16),
              Tessera_Success);
    const uint8_t* parity = encoder.ParityBlocks();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoder.InitializeResult(*c.system, PeelingCodec{}, 9, 4, c.source, c.blockBytes),
                  c.expected);
        EXPECT_FALSE(encoder.Initialize(*c.system, PeelingCodec{}, 9, 4, c.source, c.blockBytes));
        // The same address means that the parity buffer was not replaced by a refused call.
        EXPECT_EQ(encoder.ParityBlocks(), parity);
        EXPECT_EQ(encoder.RecoveryRowSeed(), 7u);
        EXPECT_EQ(encoder.BlockBytes(), 16u);
        // A new encoder has to give the same result, so the refusal does not depend on the earlier
        // state, and it must stay uninitialised.
        PrecodeEncoder fresh;
        EXPECT_EQ(fresh.InitializeResult(*c.system, PeelingCodec{}, 9, 4, c.source, c.blockBytes),
                  c.expected);
        EXPECT_FALSE(fresh.IsInitialized());
    }
}

TEST(DirectEncoder, ReplacesASolvedEncoderWhole) {
    ASSERT_EQ(gf256_init_(2), 0);
    Shape shape;
    shape.blockCount = 30;
    const DirectMessage message(shape, 8, 5);
    const uint32_t columns = shape.blockCount + ParityCount(message.system.params);
    // Random bytes stand in for solved blocks, one for each source and parity column. They are no
    // real solution for the message, which is enough here because they are to be discarded.
    std::vector<uint8_t> blocks = RandomBytes(uint64_t{columns} * 8, 6);
    PrecodeEncoder encoder;
    ASSERT_EQ(encoder.InitializeSolvedSystem(message.system, PacketRowConfig{0x77, 3}, blocks, 8),
              Tessera_Success);
    // An encoder set up from solved blocks reports no complete system. This is the state that the
    // direct initialisation has to change.
    ASSERT_FALSE(encoder.HasCompleteSystem());
    ASSERT_TRUE(encoder.Initialize(message.system, PeelingCodec{}, 1, 2, message.source.data(), 8));
    EXPECT_TRUE(encoder.HasCompleteSystem());
    EXPECT_EQ(encoder.IntermediateBlocks(), nullptr);
    // Row seed 1 has replaced 0x77, so the packet row settings go together with the blocks.
    EXPECT_EQ(encoder.RecoveryRowSeed(), 1u);
    std::vector<uint8_t> block(8);
    // The last source block must come from the new message. If the encoder still used the random
    // blocks, these bytes would not match.
    ASSERT_TRUE(encoder.Encode(shape.blockCount - 1, block.data()));
    EXPECT_EQ(0, std::memcmp(block.data(),
                             message.source.data() + uint64_t{shape.blockCount - 1} * 8, 8));
}

}  // namespace
}  // namespace tessera_v2
