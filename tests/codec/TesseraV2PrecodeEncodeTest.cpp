/*
 * Checks the encoder that holds the solved intermediate blocks and computes the packet block for a
 * given id. Initialising takes a precode system, a packet row config and the blocks; on success
 * the encoder takes over the caller's buffer, on refusal the buffer and any earlier state stay as
 * they were. Encoded blocks are compared with EvaluatePacketBlock run over a separate copy of the
 * same bytes. Each test calls gf256_init_ before it builds anything.
 */
#include "codec/message/TesseraV2PrecodeEncode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

using codec_test::RandomBytes;

struct SolvedFixture {
    PrecodeSystem system;
    // The first value is the peel seed and the second the row kind; the encoder must report both
    // again as its recovery row seed and mix count.
    PacketRowConfig config{0x1234567u, 3};
    uint32_t blockBytes = 0;
    uint32_t columns = 0;

    SolvedFixture(uint32_t blockCount, uint32_t bytes, uint32_t family = 0) : blockBytes(bytes) {
        const PrecodeParams params = family == 1 ? MakeMixedParams(blockCount, 0xABCDEF)
                                                 : MakeCertifiedParams(blockCount, 0xABCDEF);
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(BuildPrecodeSystem(params, system));
        // One intermediate block per column, in this order: source, dense, binary, heavy. The
        // encoder demands exactly this many.
        columns = params.blockCount + params.denseCount + params.binaryCount + params.heavyCount;
    }
    // Any bytes serve as intermediate blocks: the block encoder does not
    // care whether they solve the system.
    std::vector<uint8_t> Blocks(uint64_t seed) const {
        return RandomBytes(uint64_t{columns} * blockBytes, seed);
    }
};

TEST(PrecodeBlockEncoder, RefusesWhatDoesNotFit) {
    ASSERT_EQ(gf256_init_(2), 0);
    SolvedFixture f(50, 16);
    struct Case {
        const char* name;
        int64_t blockDelta;  // blocks more or fewer in the vector
        uint32_t blockBytes;
        uint32_t rowKind;
    };
    // Each row breaks one thing. 0x80000000 has the top bit set and turns negative when read as a
    // signed 32-bit size.
    const Case kCases[] = {
        {"one block short", -1, 16, 3},
        {"one block long", 1, 16, 3},
        {"block size 0", 0, 0, 3},
        {"negative block size", 0, 0x80000000u, 3},
        {"row kind 0", 0, 16, 0},
        {"row kind 4", 0, 16, 4},
    };
    for (const Case& c : kCases) {
        // The vector is sized with 16 and not with the row's block size, so the two bad-size rows
        // come with a buffer that would otherwise fit.
        std::vector<uint8_t> blocks(static_cast<size_t>((f.columns + c.blockDelta) * 16));
        PacketRowConfig config = f.config;
        config.packetRowKind = c.rowKind;
        PrecodeEncoder encoder;
        EXPECT_EQ(encoder.InitializeSolvedSystem(f.system, config, blocks, c.blockBytes),
                  Tessera_InvalidInput)
            << c.name;
        EXPECT_FALSE(encoder.IsInitialized()) << c.name;
        // After a refusal the caller still owns the blocks and can try again with them.
        EXPECT_FALSE(blocks.empty()) << c.name;
        uint8_t out[16];
        // An encoder that was never initialised must report an error instead of reading blocks it
        // does not have.
        EXPECT_EQ(encoder.EncodeResult(0, out), Tessera_InvalidInput);
    }

    // A malformed system is refused too.
    PrecodeSystem broken = f.system;
    // The row count no longer matches the dense count in the params. The blocks do fit, so the
    // refusal has to come from checking the system.
    broken.denseRows.pop_back();
    std::vector<uint8_t> blocks = f.Blocks(1);
    PrecodeEncoder encoder;
    EXPECT_EQ(encoder.InitializeSolvedSystem(broken, f.config, blocks, 16), Tessera_InvalidInput);
}

TEST(PrecodeBlockEncoder, TakesTheBlocksOverAndEvaluatesRows) {
    ASSERT_EQ(gf256_init_(2), 0);
    for (uint32_t family : {0u, 1u}) {
        SolvedFixture f(300, 40, family);
        std::vector<uint8_t> blocks = f.Blocks(family + 7);
        // The reference evaluation needs its own bytes, because the vector is empty once the
        // encoder has taken it.
        const std::vector<uint8_t> copy = blocks;
        const uint8_t* start = blocks.data();
        PrecodeEncoder encoder;
        ASSERT_EQ(encoder.InitializeSolvedSystem(f.system, f.config, blocks, 40), Tessera_Success);
        EXPECT_TRUE(blocks.empty());
        // The same address as before shows that the buffer was moved, not copied.
        EXPECT_EQ(encoder.IntermediateBlocks(), start);
        // Parity follows the source blocks directly, here 300 * 40 = 12000 bytes in.
        EXPECT_EQ(encoder.ParityBlocks(), start + 300 * 40);
        EXPECT_EQ(encoder.SourceBlockCount(), 300u);
        EXPECT_EQ(encoder.ParityBlockCount(), f.columns - 300);
        EXPECT_EQ(encoder.BlockBytes(), 40u);
        EXPECT_EQ(encoder.RecoveryRowSeed(), 0x1234567u);
        EXPECT_EQ(encoder.RecoveryMixCount(), 3u);
        EXPECT_FALSE(encoder.HasCompleteSystem());
        // The encoder does not keep the precode rows. The comparisons below show that packets come
        // out right without them.
        EXPECT_TRUE(encoder.System().denseRows.empty());

        // 299 and 300 lie on either side of the source block count, and the last id is the largest
        // 32-bit value.
        for (uint32_t id : {0u, 1u, 299u, 300u, 301u, 5000u, 0xFFFFFFFFu}) {
            uint8_t got[40], want[40];
            uint64_t terms = 0, wantTerms = 0;
            ASSERT_EQ(encoder.EncodeResult(id, got, &terms), Tessera_Success) << id;
            ASSERT_TRUE(EvaluatePacketBlock(f.system, f.config, copy.data(), 40, id, want,
                                            &wantTerms));
            EXPECT_EQ(std::memcmp(got, want, 40), 0) << id;
            // The number of blocks combined must agree too; equal bytes alone would not show a
            // wrong count.
            EXPECT_EQ(terms, wantTerms);
        }
        EXPECT_EQ(encoder.EncodeResult(1, nullptr), Tessera_InvalidInput);
    }
}

TEST(PrecodeBlockEncoder, ReinitialisingReplacesOnlyOnSuccess) {
    ASSERT_EQ(gf256_init_(2), 0);
    SolvedFixture f(20, 8);
    std::vector<uint8_t> blocks = f.Blocks(3);
    PrecodeEncoder encoder;
    ASSERT_EQ(encoder.InitializeSolvedSystem(f.system, f.config, blocks, 8), Tessera_Success);
    uint8_t before[8];
    ASSERT_EQ(encoder.EncodeResult(25, before), Tessera_Success);

    // Eight bytes are a single block, far fewer than the system needs, so this second
    // initialisation fails.
    std::vector<uint8_t> shortBlocks(8);
    EXPECT_EQ(encoder.InitializeSolvedSystem(f.system, f.config, shortBlocks, 8),
              Tessera_InvalidInput);
    uint8_t after[8];
    ASSERT_EQ(encoder.EncodeResult(25, after), Tessera_Success);
    EXPECT_EQ(std::memcmp(before, after, 8), 0);

    PrecodeEncoder other;
    // The swap partner is freshly constructed, so the first encoder ends up empty with null
    // pointers while the second goes on producing the same packet 25.
    other.Swap(encoder);
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_EQ(encoder.IntermediateBlocks(), nullptr);
    EXPECT_EQ(encoder.ParityBlocks(), nullptr);
    ASSERT_EQ(other.EncodeResult(25, after), Tessera_Success);
    EXPECT_EQ(std::memcmp(before, after, 8), 0);
}

}  // namespace
}  // namespace tessera_v2
