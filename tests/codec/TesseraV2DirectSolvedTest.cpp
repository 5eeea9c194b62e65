// The direct parity against the codec's own encoder. The two are different
// codes (the direct mode keeps the source blocks as its first N columns and
// draws peeling rows; the solved mode solves for columns that packet rows
// map back to the source), but the precode equations fix the parity columns
// once the first N columns are given, whenever the binary corner is
// invertible. So the direct computation over the first N intermediate
// blocks of a solve must give back exactly its remaining columns: two
// independent computations of the same values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/direct/TesseraV2Direct.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec_test_support.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Both families, from 12 blocks to past two periods of known columns,
// with the binary layout whose corner is always invertible (the standard
// layout's corner, its rows two toggles apart over all columns, is singular
// in the encoder's own systems of 2 to 160 blocks).
TEST(DirectAgainstSolved, ParityOfTheSolvedColumnsIsTheSolvedParity) {
    ASSERT_EQ(gf256_init_(2), 0);
    const uint32_t blockBytes = 32;
    for (const uint32_t family : {0u, 1u}) {
        for (const uint32_t n : {12u, 13u, 40u, 200u, 470u, 700u}) {
            SCOPED_TRACE("family " + std::to_string(family) + " N " + std::to_string(n));
            PrecodeParams params =
                family == 1 ? MakeMixedParams(n, 0xD1CE) : MakeCertifiedParams(n, 0xD1CE);
            params.seedVariant = 1;
            PrecodeSystem system;
            PacketRowConfig config;
            ASSERT_EQ(SelectSystematicConfiguration(params, PacketRowConfig{0x51DE, 3}, system,
                                                    config, nullptr),
                      Tessera_Success);
            ASSERT_TRUE(DenseCornerInvertible(system));
            const std::vector<uint8_t> source =
                codec_test::RandomBytes(uint64_t{n} * blockBytes, n + family);
            std::vector<SolvePacket> packets;
            for (uint32_t i = 0; i < n; ++i) {
                packets.push_back({i, source.data() + uint64_t{i} * blockBytes});
            }
            std::vector<uint8_t> solved;
            ASSERT_EQ(SolvePrecodeSystem(system, config, packets, blockBytes, solved, nullptr,
                                         nullptr),
                      Tessera_Success);
            const PrecodeParams& p = system.params;
            const uint32_t parityCount = p.denseCount + p.binaryCount + p.heavyCount;
            std::vector<uint8_t> parity(uint64_t{parityCount} * blockBytes, 0);
            ASSERT_TRUE(ComputePrecodeValues(system, solved.data(), blockBytes, parity.data(),
                                             nullptr));
            EXPECT_EQ(0, std::memcmp(parity.data(), solved.data() + uint64_t{n} * blockBytes,
                                     parity.size()));
        }
    }
}

}  // namespace
}  // namespace tessera_v2
